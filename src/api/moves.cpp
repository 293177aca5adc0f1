// Moving handles to the in-process implementation, and copying and
// duplicating handles.
#include "api/dispatch.h"

#include <memory>

namespace {

// Releases a handle made during a move, with the move's own pair.
void release(KelObject* h, int* size, wchar_t** error) { DataProcessing_delete_shared_object(h, size, error); }

// A handle made by "common", or moved there already, needs no move.
bool alreadyLocal(const KelObject* h) { return h->api == kel::getCommonApi() || h->movedImpl; }

// The client of a remote handle's server, when "remote" is loaded. False when
// asking for it failed.
bool clientFor(KelObject* h, KelObject** client, int* size, wchar_t** error) {
    *client = nullptr;
    if (!kel::getRemoteApi()) return true;
    *client = DataProcessing_get_client(h, size, error);
    return *size == 0;
}

// Re-instantiates a remote operator or workflow in "common" through the
// operator that reaches its server; shared by Operator and Workflow.
template <class GetId, class GetOutput>
bool reinstantiate(KelObject* self, const char* operatorName, GetId getId, GetOutput getOutput, int* size,
                   wchar_t** error) {
    *size = 0;
    if (alreadyLocal(self)) return true;
    KelObject* client = nullptr;
    if (!clientFor(self, &client, size, error)) return false;

    KelObject* op = Operator_new(operatorName, size, error);
    KelObject* ds = nullptr;
    if (*size == 0) {
        ds = DataSources_new(nullptr, size, error);
    }
    const char* address = nullptr;
    const char* protocol = nullptr;
    if (*size == 0) address = Client_get_full_address(client, size, error);
    if (*size == 0) protocol = Client_get_protocol_name(client, size, error);
    if (*size == 0) DataSources_SetResultFilePathWithKeyUtf8(ds, address, protocol, size, error);
    int id = 0;
    if (*size == 0) id = getId(self, size, error);
    if (*size == 0) Operator_connect_int(op, 0, id, size, error);
    if (*size == 0) Operator_connect_DataSources(op, 4, ds, size, error);
    if (*size == 0) {
        if (KelObject* out = getOutput(op, 0, size, error)) {
            self->setMoved(out->object(), out->getAPI());
            delete out;  // never moved itself: releases nothing
        }
    }
    release(client, size, error);
    if (op) release(op, size, error);
    if (ds) release(ds, size, error);
    return *size == 0;
}

}  // namespace

bool KelObject::moveLocally(int* size, wchar_t** error) {
    *size = 0;
    if (alreadyLocal(this)) return true;
    KelObject* client = nullptr;
    if (!clientFor(this, &client, size, error)) return false;
    if (KelObject* copy = DataProcessingCore_MoveLocally(this, client, size, error)) {
        setMoved(copy->object(), copy->getAPI());
        delete copy;  // never moved itself: releases nothing
    }
    release(client, size, error);
    return *size == 0;
}

bool Operator::moveLocally(int* size, wchar_t** error) {
    return reinstantiate(this, "remote_operator_instantiate", Operator_get_id_for_client, Operator_getoutput_Operator,
                         size, error);
}

bool Workflow::moveLocally(int* size, wchar_t** error) {
    return reinstantiate(this, "remote_workflow_instantiate", Workflow_get_client_id, Operator_getoutput_Workflow,
                         size, error);
}

namespace {

// The pair of one step of the deep copy. A text this library writes there is
// released with it (nobody else sees it); a text of an implementation is left.
struct StepPair {
    int size = 0;
    wchar_t* error = nullptr;
    StepPair() { kel::forgetOwnText(); }
    StepPair(const StepPair&) = delete;
    StepPair& operator=(const StepPair&) = delete;
    ~StepPair() { kel::releaseOwnText(error); }
    bool failed() const { return size != 0; }
    // The step's text as UTF-8; releases it when it is this library's.
    std::string takeDetail() {
        std::string detail = error ? kel::toUtf8(error) : std::string();
        kel::releaseOwnText(error);
        return detail;
    }
};

}  // namespace

KEL_EXPORT KelObject* DataProcessing_deep_copy(KelObject* object, int* size, wchar_t** error) {
    KelObject* copy = nullptr;
    try {
        KelObject* stream = nullptr;
        {
            StepPair p;
            stream = DataProcessing_serialize(object, &p.size, &p.error);
            if (p.failed())
                throw std::runtime_error("DataProcessing_deep_copy failed: Unable to serialize from client: " +
                                         p.takeDetail());
        }
        auto releaseStream = [&] {
            StepPair p;
            DataProcessing_delete_shared_object(stream, &p.size, &p.error);
        };
        unsigned long length = 0;
        const char* text = nullptr;
        {
            StepPair p;
            text = SerializationStream_getOutputString(stream, &length, &p.size, &p.error);
            if (p.failed()) {
                std::string detail = p.takeDetail();
                releaseStream();
                throw std::runtime_error("DataProcessing_deep_copy failed: Unable to serialize from client: " + detail);
            }
        }
        {
            StepPair p;
            copy = DataProcessing_deserialize(text, length, &p.size, &p.error);
            if (p.failed()) {
                std::string detail = p.takeDetail();
                releaseStream();
                throw std::runtime_error("DataProcessing_deep_copy failed: Unable to deserialize: " + detail);
            }
        }
        releaseStream();
        return copy;
    } catch (const std::exception& e) {
        *size = kel::errorFromException(e, error);
    } catch (...) {
        *size = kel::setErrorOutput(L"DataProcessing_deep_copy error : -Unknown exception occurred-", error);
    }
    return copy;
}

KEL_EXPORT KelObject* DataProcessingCore_MoveLocally(KelObject* object, KelObject* /*client*/, int* size,
                                                     wchar_t** error) {
    return DataProcessing_deep_copy(object, size, error);
}

KEL_EXPORT bool DataProcessingCore_HasBeenMovedLocally(KelObject* object) {
    return object != nullptr && object->movedImpl != nullptr;
}

KEL_EXPORT KelObject* DataProcessing_deep_copy_on_client(KelObject* object, KelObject* client, int* size,
                                                         wchar_t** error) {
    return DataProcessing_create_from_on_client(client, object, size, error);
}

KEL_EXPORT KelObject* DataProcessing_duplicate_KELClientAPIobject(KelObject* object, int* size, wchar_t** error) {
    return object ? object->duplicateReference(size, error) : nullptr;
}

KEL_EXPORT KelObject* Client_get_local_server_as_streams(KelObject* client, int* size, wchar_t** error) {
    API* remote = kel::getRemoteApi();
    auto fn = remote ? remote->Client_get_local_server : nullptr;
    if (!fn) {
        *size = kel::setErrorOutput(L"Invalid API pointer when calling function Client_get_local_server", error);
        return nullptr;
    }
    CSharedObjectBase* r = fn(kel::objectOf(client), *size, *error);
    return r ? new KelObject(r, kel::getCommonApi()) : nullptr;
}

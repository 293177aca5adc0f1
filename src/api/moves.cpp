// Moving handles to the in-process implementation, and copying and
// duplicating handles.
#include "api/dispatch.h"

#include <memory>

namespace {

// Releases a handle made during a move, with the move's own pair.
void release(KelObject* h, int* size, wchar_t** error) { DataProcessing_delete_shared_object(h, size, error); }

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
    API* common = kel::getCommonApi();
    if (self->api == common || self->movedImpl) return true;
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
    if (api == kel::getCommonApi() || movedImpl) return true;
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

// The text of a failed step, as UTF-8. A text this library wrote is released
// once read: nobody else will see it.
std::string takeDetail(wchar_t*& text) {
    std::string detail = text ? kel::toUtf8(text) : std::string();
    kel::releaseOwnText(text);
    return detail;
}

}  // namespace

KEL_EXPORT KelObject* DataProcessing_deep_copy(KelObject* object, int* size, wchar_t** error) {
    KelObject* copy = nullptr;
    try {
        int localSize = 0;
        wchar_t* localError = nullptr;
        kel::forgetOwnText();
        KelObject* stream = DataProcessing_serialize(object, &localSize, &localError);
        if (localSize != 0)
            throw std::runtime_error("DataProcessing_deep_copy failed: Unable to serialize from client: " +
                                     takeDetail(localError));
        auto releaseStream = [&] {
            int s = 0;
            wchar_t* e = nullptr;
            kel::forgetOwnText();
            DataProcessing_delete_shared_object(stream, &s, &e);
            kel::releaseOwnText(e);
        };
        unsigned long length = 0;
        kel::forgetOwnText();
        const char* text = SerializationStream_getOutputString(stream, &length, &localSize, &localError);
        if (localSize != 0) {
            std::string detail = takeDetail(localError);
            releaseStream();
            throw std::runtime_error("DataProcessing_deep_copy failed: Unable to serialize from client: " + detail);
        }
        kel::forgetOwnText();
        copy = DataProcessing_deserialize(text, length, &localSize, &localError);
        if (localSize != 0) {
            std::string detail = takeDetail(localError);
            releaseStream();
            throw std::runtime_error("DataProcessing_deep_copy failed: Unable to deserialize: " + detail);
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

// Moving handles to the in-process implementation, and copying and
// duplicating handles.
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/datasources.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/serializationstream.h"
#include "KELClientAPI/workflow.h"
#include "api/dispatch.h"

#include <memory>

namespace {

// Releases a handle that this library made for its own use. A release that
// throws leaves a handle alive; nobody else holds this one to try again, so it
// is destroyed all the same before the exception passes on.
void releaseOwnHandle(KelObject* h, int* size, wchar_t** error) {
    try {
        DataProcessing_delete_shared_object(h, size, error);
    } catch (...) {
        delete h;
        throw;
    }
}

// The same, dropping what the release reports, text or exception: for destructors.
void releaseHandleQuietly(KelObject* h) noexcept {
    int size = 0;
    wchar_t* error = nullptr;
    try {
        releaseOwnHandle(h, &size, &error);
    } catch (...) {
    }
    delete[] error;
}

// The pair a move reports into. Each step runs with a fresh pair. The first
// failure stands: a later one (a release cleaning up after it) is dropped and
// its text released, so the caller reads why the move failed. The caller's own
// text, if its pair held one before the move, is never touched.
class MoveReport {
public:
    MoveReport(int* size, wchar_t** error) : size_(size), error_(error), callerError_(*error) { *size_ = 0; }
    MoveReport(const MoveReport&) = delete;
    MoveReport& operator=(const MoveReport&) = delete;

    // Runs step(size, error) and keeps what it reported.
    template <class Step>
    auto run(Step&& step) {
        int size = 0;
        wchar_t* error = nullptr;
        struct Keep {
            MoveReport& report;
            int& size;
            wchar_t*& error;
            ~Keep() { report.keep(size, error); }
        } keep{*this, size, error};
        return step(&size, &error);
    }
    bool ok() const { return *size_ == 0; }

    // The outcome of a move of h. A move that failed without making a copy while
    // another thread's move of h finished (its steps then read that thread's
    // in-process copy, where remote-only entry points are missing) did not
    // fail: the handle is moved, and the failure's text goes.
    bool settle(const KelObject* h, bool copied) {
        if (!ok() && !copied && h->awaitMoved()) {
            releaseOwnText();
            *error_ = callerError_;
            *size_ = 0;
        }
        return ok();
    }

private:
    void keep(int size, wchar_t* error) {
        if (size == 0 || !ok()) {
            delete[] error;  // a text without a failure, or after the first one: nobody would release it
            return;
        }
        *error_ = error;
        *size_ = size;
        ownText_ = true;
    }
    // Releases the text this move put into the caller's pair, if any.
    void releaseOwnText() {
        if (!ownText_) return;
        wchar_t* text = *error_;
        delete[] text;
        ownText_ = false;
    }
    int* size_;
    wchar_t** error_;
    wchar_t* callerError_;  // what the caller's pair held before the move
    bool ownText_ = false;
};

// Handles a move makes for its own use. Each is released when the move ends,
// in the order they were made, also when a step throws; what a release reports
// goes to the move's report on the normal path and is dropped while an
// exception passes.
class MoveTemporaries {
public:
    explicit MoveTemporaries(MoveReport& report) : report_(report) {}
    MoveTemporaries(const MoveTemporaries&) = delete;
    MoveTemporaries& operator=(const MoveTemporaries&) = delete;
    ~MoveTemporaries() {
        while (released_ < count_) releaseHandleQuietly(handles_[released_++]);
    }
    // Remembers h for release (the client is released even when null).
    KelObject* keep(KelObject* h) {
        handles_[count_++] = h;
        return h;
    }
    // Releases every handle kept, reporting into the move's report.
    void releaseAll() {
        while (released_ < count_) {
            KelObject* h = handles_[released_++];
            report_.run([h](int* size, wchar_t** error) { releaseOwnHandle(h, size, error); });
        }
    }

private:
    MoveReport& report_;
    KelObject* handles_[3] = {};
    std::size_t count_ = 0;
    std::size_t released_ = 0;
};

// A handle made by "common", or moved there already, needs no move.
bool alreadyLocal(const KelObject* h) { return h->api == kel::getCommonApi() || h->awaitMoved(); }

// The client of a remote handle's server, when "remote" is loaded (kept for
// release); false when asking for it failed.
bool clientFor(KelObject* h, MoveReport& report, MoveTemporaries& temporaries, KelObject** client) {
    *client = nullptr;
    if (!kel::getRemoteApi()) {
        temporaries.keep(nullptr);
        return true;
    }
    *client = report.run([h](int* size, wchar_t** error) { return DataProcessing_get_client(h, size, error); });
    // A client that came with a failure is released too; a null one only on
    // success, where the client is released even when null.
    if (*client || report.ok()) temporaries.keep(*client);
    return report.ok();
}

// A null client has no implementation to ask: its questions report the entry
// point as missing.
API* noImplementation() { return nullptr; }

// Asks the client's own implementation (the one that gave the client, which
// need not be what is registered as "remote" now): the handle form on the
// client handle.
template <auto Slot>
char* askClient(KelObject* client, const wchar_t* message, int* size, wchar_t** error) {
    return kel::handleCall<Slot, noImplementation, kel::Pass>(message, size, error, client);
}

// Takes the copy out of the temporary handle that carries it, which is then
// destroyed (it was never moved, so it releases nothing). False without a copy.
bool adoptCopy(KelObject* self, KelObject* carrier) {
    if (!carrier) return false;
    const kel::Target<CSharedObjectBase> t = carrier->target();
    delete carrier;
    self->setMoved(t.object, t.api);
    return true;
}

// The steps of a re-instantiation once the client is known; true when the
// output copy was adopted.
template <class GetId, class GetOutput>
bool reinstantiateSteps(KelObject* self, const char* operatorName, GetId getId, GetOutput getOutput, KelObject* client,
                        MoveReport& report, MoveTemporaries& temporaries) {
    KelObject* op = report.run([&](int* s, wchar_t** e) { return Operator_new(operatorName, s, e); });
    if (op) temporaries.keep(op);
    KelObject* ds = nullptr;
    if (report.ok()) ds = report.run([](int* s, wchar_t** e) { return DataSources_new(nullptr, s, e); });
    if (ds) temporaries.keep(ds);
    const char* address = nullptr;
    const char* protocol = nullptr;
    if (report.ok())
        address = report.run([&](int* s, wchar_t** e) {
            return askClient<&API::Client_get_full_address>(
                client, L"Invalid API pointer when calling function Client_get_full_address", s, e);
        });
    if (report.ok())
        protocol = report.run([&](int* s, wchar_t** e) {
            return askClient<&API::Client_get_protocol_name>(
                client, L"Invalid API pointer when calling function Client_get_protocol_name", s, e);
        });
    if (report.ok())
        report.run([&](int* s, wchar_t** e) { DataSources_SetResultFilePathWithKeyUtf8(ds, address, protocol, s, e); });
    int id = 0;
    if (report.ok()) id = report.run([&](int* s, wchar_t** e) { return getId(self, s, e); });
    if (report.ok()) report.run([&](int* s, wchar_t** e) { Operator_connect_int(op, 0, id, s, e); });
    if (report.ok()) report.run([&](int* s, wchar_t** e) { Operator_connect_DataSources(op, 4, ds, s, e); });
    bool copied = false;
    if (report.ok()) copied = adoptCopy(self, report.run([&](int* s, wchar_t** e) { return getOutput(op, 0, s, e); }));
    temporaries.releaseAll();
    return copied;
}

// Re-instantiates a remote operator or workflow in "common" through the
// operator that reaches its server; shared by Operator and Workflow.
template <class GetId, class GetOutput>
bool reinstantiate(KelObject* self, const char* operatorName, GetId getId, GetOutput getOutput, int* size,
                   wchar_t** error) {
    MoveReport report(size, error);
    if (alreadyLocal(self)) return true;
    bool copied = false;
    {
        MoveTemporaries temporaries(report);
        KelObject* client = nullptr;
        if (clientFor(self, report, temporaries, &client))
            copied = reinstantiateSteps(self, operatorName, getId, getOutput, client, report, temporaries);
    }
    return report.settle(self, copied);
}

}  // namespace

bool KelObject::moveLocally(int* size, wchar_t** error) {
    MoveReport report(size, error);
    if (alreadyLocal(this)) return true;
    bool copied = false;
    {
        MoveTemporaries temporaries(report);
        KelObject* client = nullptr;
        if (clientFor(this, report, temporaries, &client)) {
            copied = adoptCopy(this, report.run([&](int* s, wchar_t** e) {
                return DataProcessingCore_MoveLocally(this, client, s, e);
            }));
            temporaries.releaseAll();
        }
    }
    return report.settle(this, copied);
}

bool Operator::moveLocally(int* size, wchar_t** error) {
    return reinstantiate(this, "remote_operator_instantiate", Operator_get_id_for_client, Operator_getoutput_Operator,
                         size, error);
}

bool Workflow::moveLocally(int* size, wchar_t** error) {
    return reinstantiate(this, "remote_workflow_instantiate", Workflow_get_client_id, Operator_getoutput_Workflow, size,
                         error);
}

namespace {

// The pair of one step of the deep copy: its text, of an implementation or of
// this library, is released with it once its detail is taken.
struct StepPair {
    int size = 0;
    wchar_t* error = nullptr;
    StepPair() = default;
    StepPair(const StepPair&) = delete;
    StepPair& operator=(const StepPair&) = delete;
    ~StepPair() { delete[] error; }
    bool failed() const { return size != 0; }
    // The step's text as UTF-8.
    std::string detail() const { return error ? kel::toUtf8(error) : std::string(); }
};

// The serialization stream of a deep copy, released when the copy ends however
// it ends; what the release reports is dropped.
struct StreamGuard {
    KelObject* stream = nullptr;
    bool made = false;  // serializing succeeded (or failed but still made a stream)
    StreamGuard() = default;
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;
    ~StreamGuard() {
        if (made) releaseHandleQuietly(stream);
    }
};

[[noreturn]] void failDeepCopy(const char* what, const StepPair& p) {
    throw std::runtime_error(std::string("DataProcessing_deep_copy failed: ") + what + p.detail());
}

}  // namespace

KEL_EXPORT KelObject* DataProcessing_deep_copy(KelObject* object, int* size, wchar_t** error) {
    KelObject* copy = nullptr;
    try {
        StreamGuard stream;
        {
            StepPair p;
            stream.stream = DataProcessing_serialize(object, &p.size, &p.error);
            stream.made = !p.failed() || stream.stream;
            if (p.failed()) failDeepCopy("Unable to serialize from client: ", p);
        }
        unsigned long length = 0;
        const char* text = nullptr;
        {
            StepPair p;
            text = SerializationStream_getOutputString(stream.stream, &length, &p.size, &p.error);
            if (p.failed()) failDeepCopy("Unable to serialize from client: ", p);
        }
        StepPair p;
        copy = DataProcessing_deserialize(text, length, &p.size, &p.error);
        if (p.failed()) failDeepCopy("Unable to deserialize: ", p);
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
    return object != nullptr && object->isMoved();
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

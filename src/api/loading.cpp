// Loading and unloading implementations by name.
#include "KELClientAPI/dataprocessingcore.h"

#include "api/api.h"
#include "api/error.h"
#include "api/export.h"

#include <memory>

namespace {

// A name already registered only gains a reference, and path is never read then. A new API enters
// the registry only after loadSymbols returns, so a failed load leaves no entry.
void loadApi(const char* path, const char* name, int allowMissingSymbols) {
    if (!name) kel::throwNullString();
    if (API* existing = kel::findApi(name)) {
        existing->addRef();
        return;
    }
    if (!path) kel::throwNullString();
    std::unique_ptr<API> api(new API(path, name, allowMissingSymbols));
    api->loadSymbols();
    kel::getApiRegistry().emplace(name, api.get());
    // If emplace throws, the unique_ptr still owns the API and deletes it; ownership passes to the
    // registry only after the entry is in.
    static_cast<void>(api.release());  // the registry owns it now
}

// Drops one reference; releaseApi retires the API only when its count reaches zero.
void unloadApi(const char* name) {
    if (!name) kel::throwNullString();
    if (!kel::findApi(name)) throw std::runtime_error(std::string("Unable to unload API '") + name + "': Not found");
    kel::releaseApi(name);
}

}  // namespace

// Loads with allowMissingSymbols set to 1.
KEL_EXPORT void DataProcessingCore_LoadAPI(const char* path, const char* name, int* size, wchar_t** error) {
    kel::runCatchingErrors(L"DataProcessingCore_LoadAPI", size, error, [&] { loadApi(path, name, 1); });
}

KEL_EXPORT void DataProcessingCore_LoadAPIWithOptions(const char* path, const char* name, int allowMissingSymbols,
                                                      int* size, wchar_t** error) {
    kel::runCatchingErrors(L"DataProcessingCore_LoadAPIWithOptions", size, error,
                           [&] { loadApi(path, name, allowMissingSymbols); });
}

KEL_EXPORT void DataProcessingCore_UnloadAPI(const char* name, int* size, wchar_t** error) {
    kel::runCatchingErrors(L"DataProcessingCore_UnloadAPI", size, error, [&] { unloadApi(name); });
}

// Fixture of the tests that run against the working stand-ins: loads them and,
// at the end, expects each loaded one to have seen no leak, foreign object,
// double release, use after release or misused array or vector.
#pragma once

#include "KELClientAPI/client.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "standin.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace test {

class WorkingFixture : public ::testing::Test {
protected:
    RegistryGuard guard;
    std::string commonLib = standin("working_common");
    std::string remoteLib = standin("working_remote");

    void load(const std::string& lib, const char* name) {
        Pair p;
        DataProcessingCore_LoadAPI(lib.c_str(), name, &p.size, &p.error);
        ASSERT_EQ(p.size, 0) << name << ": " << narrow(p.text());
        loaded_.push_back(lib);
    }
    void loadBoth() {
        load(commonLib, "common");
        load(remoteLib, "remote");
    }
    // A client of the fake server that the remote stand-in talks to.
    static KelObject* newClient() {
        Pair p;
        KelObject* client = Client_new_full_address("127.0.0.1:50052", &p.size, &p.error);
        EXPECT_NE(client, nullptr) << narrow(p.text());
        return client;
    }
    static int counter(const std::string& lib, const char* name) { return control<int (*)()>(lib, name)(); }
    // A test that misuses an object on purpose says how often.
    void allow(const std::string& lib, const char* name, int times) { allowed_[lib + ":" + name] = times; }
    void expectClean(const std::string& lib) const {
        for (const char* name :
             {"working_live_objects", "working_foreign_objects", "working_double_releases", "working_released_uses",
              "working_arrays_out", "working_array_faults", "working_live_vectors", "working_vector_faults"}) {
            auto it = allowed_.find(lib + ":" + name);
            EXPECT_EQ(counter(lib, name), it == allowed_.end() ? 0 : it->second) << lib << ": " << name;
        }
    }
    void expectAllClean() const {
        for (const auto& lib : loaded_) expectClean(lib);
    }
    static void expectOk(const Pair& p, const char* step) { EXPECT_EQ(p.size, 0) << step << ": " << narrow(p.text()); }
    // What the implementation at lib last wrote into an error pair; forgetLastError
    // empties it, so that a call that never reached the implementation shows.
    static std::wstring lastError(const std::string& lib) {
        return control<const wchar_t* (*)()>(lib, "working_last_error")();
    }
    static void forgetLastError(const std::string& lib) { control<void (*)()>(lib, "working_forget_last_error")(); }
    // The caller's pair holds, unchanged, the failure the implementation at lib
    // reported: its text, and its length plus one.
    static void expectReportedBy(const std::string& lib, const Pair& p, const char* step) {
        const std::wstring reported = lastError(lib);
        EXPECT_FALSE(reported.empty()) << step << ": the implementation reported nothing";
        EXPECT_EQ(p.text(), reported) << step;
        EXPECT_EQ(p.size, static_cast<int>(reported.size() + 1)) << step;
    }
    static void drop(std::initializer_list<KelObject*> handles) {
        for (KelObject* h : handles) test::drop(h);
    }

private:
    std::vector<std::string> loaded_;
    std::map<std::string, int> allowed_;
};

}  // namespace test

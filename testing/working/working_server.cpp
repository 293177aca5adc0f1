/*
 * Keeps a process-wide table of registered objects, each with a kind and a name, keyed by an id
 * that counts up from 1. One mutex guards every read and write, and reset empties the table and
 * restarts the count.
 */
#include "working_server.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Entry {
    int kind;
    std::string name;
};

struct Server {
    std::mutex mutex;
    std::map<int, Entry> objects;
    int lastId = 0;
};

Server& server() {
    // A function-local static is built on first use, and C++11 makes that first construction
    // thread-safe.
    static Server s;
    return s;
}

}  // namespace

extern "C" {

const char* working_server_address(void) { return "127.0.0.1:50052"; }
const char* working_server_protocol(void) { return "grpc"; }

int working_server_register(int kind, const char* name) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    int id = ++s.lastId;
    // A null name is stored as an empty string.
    s.objects[id] = Entry{kind, name ? name : ""};
    return id;
}

int working_server_kind(int id) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.objects.find(id);
    // Unknown ids give 0, which neither registered kind uses.
    return it == s.objects.end() ? 0 : it->second.kind;
}

const char* working_server_name(int id) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.objects.find(id);
    // The pointer refers to the string stored in the table, so a reset ends its life.
    return it == s.objects.end() ? nullptr : it->second.name.c_str();
}

int working_server_count(void) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.objects.size());
}

void working_server_reset(void) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.objects.clear();
    s.lastId = 0;
}
}

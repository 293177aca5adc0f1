#include "standin_runtime.h"

#include <pthread.h>

#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {
namespace {

constexpr std::uint32_t kMagic = 0x5354414eu;

struct Call {
    int row;
    std::vector<Word> args;
};

struct Behaviour {
    Mode mode = Mode::Default;
    Word value = 0;
    std::wstring text;
};

struct State {
    std::mutex mutex;
    std::vector<Call> calls;
    std::map<int, Behaviour> behaviour;
    std::vector<std::unique_ptr<CSharedObjectBase>> objects;
    std::vector<std::unique_ptr<char[]>> cells;
    int serial = 0;
    int deleteRow = -1;
};

State& state() {
    static State s;
    return s;
}

// A process that forks while another thread records a call: the child finds
// the lock free. Set up when the stand-in is loaded, so no fork can come
// while it is being set up.
const bool forkSafe = [] {
    pthread_atfork([] { state().mutex.lock(); }, [] { state().mutex.unlock(); }, [] { state().mutex.unlock(); });
    return true;
}();

int rowNamed(const char* name) {
    for (int i = 0; i < kRowCount; ++i)
        if (std::strcmp(kRows[i].name, name) == 0) return i;
    return -1;
}

// Only pointers this implementation handed out are looked at.
CSharedObjectBase* asObject(Word w) {
    auto* o = reinterpret_cast<CSharedObjectBase*>(static_cast<std::uintptr_t>(w));
    for (auto& owned : state().objects)
        if (owned.get() == o) return o;
    return nullptr;
}

}  // namespace

Outcome record(int row, std::initializer_list<Word> args, int* size, wchar_t** error) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.calls.push_back(Call{row, std::vector<Word>(args)});
    if (s.deleteRow < 0) s.deleteRow = rowNamed("DataProcessing_delete_shared_object");
    if (row == s.deleteRow && args.size() > 0) {
        // Objects are only marked, never freed here, so a double release shows.
        if (CSharedObjectBase* o = asObject(*args.begin())) ++o->releases;
    }
    auto it = s.behaviour.find(row);
    if (it == s.behaviour.end()) return {Mode::Default, 0};
    const Behaviour& b = it->second;
    if (b.mode == Mode::Throw) {
        std::string what(b.text.begin(), b.text.end());  // ASCII texts only
        lock.unlock();
        throw std::runtime_error(what);
    }
    if (b.mode == Mode::Fail && size && error) {
        // A new text that belongs to the caller, as the error protocol says.
        auto* text = new wchar_t[b.text.size() + 1];
        std::wmemcpy(text, b.text.c_str(), b.text.size() + 1);
        *error = text;
        *size = static_cast<int>(b.text.size() + 1);
    }
    return {b.mode, b.value};
}

CSharedObjectBase* newObject(int row) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.objects.push_back(std::make_unique<CSharedObjectBase>(CSharedObjectBase{kMagic, row, ++s.serial, 0}));
    return s.objects.back().get();
}

void* cell(int row) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.cells.empty()) {
        s.cells.resize(static_cast<std::size_t>(kRowCount));
    }
    auto& c = s.cells[static_cast<std::size_t>(row)];
    if (!c) {
        // A readable buffer that holds the row's name: text results print it.
        c = std::make_unique<char[]>(128);
        std::strncpy(c.get(), kRows[row].name, 127);
    }
    return c.get();
}

}  // namespace standin

using namespace standin;

extern "C" {

void standin_reset(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.behaviour.clear();
    // Objects stay until the library unloads: handles may still hold them.
}

int standin_call_count(void) { return static_cast<int>(state().calls.size()); }
int standin_call_row(int call) { return state().calls.at(static_cast<std::size_t>(call)).row; }
int standin_call_argc(int call) {
    return static_cast<int>(state().calls.at(static_cast<std::size_t>(call)).args.size());
}
unsigned long long standin_call_arg(int call, int arg) {
    return state().calls.at(static_cast<std::size_t>(call)).args.at(static_cast<std::size_t>(arg));
}

void standin_fail_row(int row, const wchar_t* text) {
    auto& b = state().behaviour[row];
    b.mode = Mode::Fail;
    b.text = text ? text : L"";
}

void standin_return_word(int row, unsigned long long word) {
    auto& b = state().behaviour[row];
    b.mode = Mode::Value;
    b.value = word;
}

int standin_object_row(const void* object) {
    auto* o = asObject(reinterpret_cast<std::uintptr_t>(object));
    return o ? o->row : -1;
}

int standin_object_releases(const void* object) {
    auto* o = asObject(reinterpret_cast<std::uintptr_t>(object));
    return o ? o->releases : -1;
}

int standin_live_objects(void) {
    int n = 0;
    for (auto& o : state().objects) n += o->releases == 0;
    return n;
}

int standin_row_count(void) { return kRowCount; }

void* standin_new_object(void) { return newObject(-1); }

void standin_throw_row(int row, const char* text) {
    auto& b = state().behaviour[row];
    b.mode = Mode::Throw;
    b.text.assign(text, text + std::strlen(text));
}
}

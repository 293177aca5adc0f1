// Runtime of the recording stand-in implementation: every entry point records
// its row and arguments and returns something recognisable, unless a test
// asked it to fail or to return a given value.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#define STANDIN_EXPORT __attribute__((visibility("default")))

// Objects handed out by this implementation.
struct CSharedObjectBase {
    std::uint32_t magic;
    int row;
    int serial;
    int releases;
};
struct KelVector;
struct KelString;
struct KelError;
struct CField;
struct CScoping;
struct IMeshedRegion;
struct CFieldDefinition;
struct CPropertyField;
struct CStringField;
struct CFEModel;
struct CResultWorkflows;
struct CResultDefinition;
struct CSupportQuery;
struct COperator;
struct COperatorRegistry;
struct AbstractCore;
struct InternalOperatorPolicy;
struct OperatorData;
struct OperatorDerivativeData;
struct IDataBase;
struct IQamDispatch;
struct FbsSlice;
struct FbsChannel;
struct ExternalData;
struct UnknownType;

namespace standin {

using Word = std::uint64_t;

struct RowInfo {
    const char* name;
    int scope;
    bool objectResult;
};
extern const RowInfo kRows[];
extern const int kRowCount;

enum class Mode { Default, Value, Fail, Throw };

struct Outcome {
    Mode mode;
    Word value;
};

// Records the call and tells what to do; for Mode::Fail it has written the pair.
Outcome record(int row, std::initializer_list<Word> args, int* size, wchar_t** error);
CSharedObjectBase* newObject(int row);
void* cell(int row);

template <class T>
Word toWord(T v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_pointer_v<D> || std::is_function_v<std::remove_pointer_t<D>>)
        return static_cast<Word>(reinterpret_cast<std::uintptr_t>(v));
    else if constexpr (std::is_floating_point_v<D>) {
        double d = v;
        Word w;
        std::memcpy(&w, &d, sizeof w);
        return w;
    } else
        return static_cast<Word>(v);
}

template <class R>
R result(int row, Outcome o) {
    using D = std::remove_cv_t<R>;
    if constexpr (std::is_void_v<D>) {
        return;
    } else if constexpr (std::is_pointer_v<D>) {
        if (o.mode == Mode::Value) return reinterpret_cast<D>(static_cast<std::uintptr_t>(o.value));
        if (o.mode == Mode::Fail) return nullptr;
        if constexpr (std::is_same_v<D, CSharedObjectBase*>) return newObject(row);
        return reinterpret_cast<D>(cell(row));
    } else if constexpr (std::is_floating_point_v<D>) {
        if (o.mode == Mode::Value) {
            double d;
            std::memcpy(&d, &o.value, sizeof d);
            return d;
        }
        return o.mode == Mode::Fail ? 0.0 : static_cast<double>(row);
    } else if constexpr (std::is_same_v<D, bool>) {
        if (o.mode == Mode::Value) return o.value != 0;
        return o.mode != Mode::Fail;
    } else {
        if (o.mode == Mode::Value) return static_cast<D>(o.value);
        return o.mode == Mode::Fail ? D{} : static_cast<D>(row);
    }
}

template <class R, class... A>
R enter(int row, int& size, wchar_t*& error, A... args) {
    return result<R>(row, record(row, {toWord(args)...}, &size, &error));
}

template <class R, class... A>
R enterSilent(int row, A... args) {
    return result<R>(row, record(row, {toWord(args)...}, nullptr, nullptr));
}

}  // namespace standin

// Control interface for tests (found with dlsym on the loaded library).
extern "C" {
STANDIN_EXPORT void standin_reset(void);  // forgets calls and answers
STANDIN_EXPORT int standin_call_count(void);
STANDIN_EXPORT int standin_call_row(int call);
STANDIN_EXPORT int standin_call_argc(int call);
STANDIN_EXPORT unsigned long long standin_call_arg(int call, int arg);
STANDIN_EXPORT void standin_fail_row(int row, const wchar_t* text);
STANDIN_EXPORT void standin_return_word(int row, unsigned long long word);
STANDIN_EXPORT int standin_object_row(const void* object);
STANDIN_EXPORT int standin_object_releases(const void* object);
STANDIN_EXPORT int standin_live_objects(void);
STANDIN_EXPORT int standin_row_count(void);
STANDIN_EXPORT void* standin_new_object(void);  // an object of no row, for handles made by tests
// The row throws a std::runtime_error with text instead of returning.
STANDIN_EXPORT void standin_throw_row(int row, const char* text);
}

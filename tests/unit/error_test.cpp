#include "api/error.h"
#include "support.h"

#include <gtest/gtest.h>

using test::Pair;

TEST(ErrorProtocol, SetErrorOutputCopiesTextAndCountsTerminator) {
    Pair p;
    p.size = kel::setErrorOutput(L"Invalid KEL object", &p.error);
    EXPECT_EQ(p.size, 19);
    EXPECT_EQ(p.text(), L"Invalid KEL object");
    EXPECT_EQ(p.error[18], L'\0');
}

TEST(ErrorProtocol, ExceptionTextDropsInvalidUtf8) {
    struct Case {
        const char* what;
        const wchar_t* expected;
    } cases[] = {
        {"abc\xff" "def", L"abcdef"},
        {"", L""},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"cut \xe2\x82", L"cut "},
    };
    for (const auto& c : cases) {
        Pair p;
        p.size = kel::errorFromException(std::runtime_error(c.what), &p.error);
        EXPECT_EQ(p.text(), c.expected) << c.what;
        EXPECT_EQ(p.size, static_cast<int>(std::wcslen(c.expected) + 1));
    }
}

TEST(ErrorProtocol, RunCatchingErrorsResetsSizeAndReportsEveryKind) {
    Pair ok;
    ok.size = 42;
    wchar_t sentinel[] = L"untouched";
    ok.error = nullptr;
    wchar_t* before = sentinel;
    int size = 42;
    kel::runCatchingErrors(L"F", &size, &before, [] {});
    EXPECT_EQ(size, 0);
    EXPECT_EQ(before, sentinel);

    struct Case {
        void (*body)();
        std::wstring expected;
    } cases[] = {
        {[] { throw std::logic_error("logic"); }, L"logic"},
        {[] { throw std::runtime_error("runtime"); }, L"runtime"},
        {[] { throw std::bad_alloc(); }, L"std::bad_alloc"},
        {[] { throw 7; }, L"DataProcessingCore_UnloadAPI error : -Unknown exception occurred-"},
    };
    for (const auto& c : cases) {
        Pair p;
        kel::runCatchingErrors(L"DataProcessingCore_UnloadAPI", &p.size, &p.error, c.body);
        EXPECT_EQ(p.text(), c.expected);
        EXPECT_EQ(p.size, static_cast<int>(c.expected.size() + 1));
    }
}

TEST(ErrorProtocol, AppendCallingFunctionDecoratesPreviousText) {
    Pair p;
    kel::appendCallingFunction(0, L"Operator_connect_Field", &p.size, &p.error);
    EXPECT_EQ(p.text(), L" when calling function Operator_connect_Field");
    EXPECT_EQ(p.size, 24 + 22);

    // A text of an implementation stays the implementation's: not released here.
    kel::forgetOwnText();
    wchar_t* foreign = new wchar_t[4]{L'a', L'b', L'c', L'\0'};
    Pair q;
    q.error = foreign;
    q.size = 99;
    kel::appendCallingFunction(2, L"X", &q.size, &q.error);
    EXPECT_EQ(q.text(), L"abc when calling function X");
    EXPECT_EQ(q.size, 28);
    delete[] foreign;

    // A text this library wrote (status 1) is replaced, not leaked (the ASan build checks).
    Pair r;
    r.size = kel::setErrorOutput(L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API",
                                 &r.error);
    kel::appendCallingFunction(1, L"Operator_connect_Field", &r.size, &r.error);
    EXPECT_EQ(r.text(),
              L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API when calling "
              L"function Operator_connect_Field");
}

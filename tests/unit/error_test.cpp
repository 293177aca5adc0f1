/*
 * Tests the helpers that build the error pair of size and wide text. setErrorOutput writes a new
 * text and returns its length plus terminator. errorFromException turns an exception's narrow text
 * into wide text and drops bytes that are not valid UTF-8. runCatchingErrors runs a body, sets the
 * size back to 0 when it returns, and turns anything thrown into text. appendCallingFunction adds
 * the caller's name to whatever text the pair already holds. The load and unload checks show that
 * API names clean bad bytes the same way.
 */
#include "api/error.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/operator.h"
#include "support.h"

#include <gtest/gtest.h>

using test::Pair;

TEST(ErrorProtocol, SetErrorOutputCopiesTextAndCountsTerminator) {
    Pair p;
    p.size = kel::setErrorOutput(L"Invalid KEL object", &p.error);
    // "Invalid KEL object" has 18 characters, so the size is 19 and index 18 holds the terminator.
    EXPECT_EQ(p.size, 19);
    EXPECT_EQ(p.text(), L"Invalid KEL object");
    EXPECT_EQ(p.error[18], L'\0');
}

TEST(ErrorProtocol, ExceptionTextDropsInvalidUtf8) {
    struct Case {
        const char* what;
        const wchar_t* expected;
    } cases[] = {
        {"abc\xff"
         "def",
         L"abcdef"},
        {"", L""},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"cut \xe2\x82", L"cut "},
        // Only the bad bytes go: what follows a cut sequence stays.
        {"a\x80"
         "b",
         L"ab"},
        {"ab\xc3"
         "cd",
         L"abcd"},
        {"x\xe2\x82"
         "y",
         L"xy"},
        {"x\xf0\x9f\x98"
         "y",
         L"xy"},
        {"caf\xe9/missing", L"caf/missing"},
        {"\xf0\x9f\x98\x80!", L"\U0001F600!"},
        {"\xed\xa0\x80z", L"z"},  // an encoded surrogate is not a character
    };
    for (const auto& c : cases) {
        Pair p;
        p.size = kel::errorFromException(std::runtime_error(c.what), &p.error);
        EXPECT_EQ(p.text(), c.expected) << c.what;
        // The size follows the cleaned text, not the input bytes: L"abcdef" gives 7.
        EXPECT_EQ(p.size, static_cast<int>(std::wcslen(c.expected) + 1));
    }
}

TEST(ErrorProtocol, NamesWithInvalidUtf8KeepWhatFollowsTheBadBytes) {
    Pair unload;
    // The name is split after the escape for the same reason; the message shows the name with the
    // bad byte removed and the rest kept.
    DataProcessingCore_UnloadAPI(
        "ab\xe9"
        "cd",
        &unload.size, &unload.error);
    EXPECT_EQ(unload.text(), L"Unable to unload API 'abcd': Not found");

    Pair load;
    DataProcessingCore_LoadAPI("/nonexistent/caf\xe9/missing", "utf8", &load.size, &load.error);
    // rfind with position 0 only tests the prefix, because the loader's own message after the
    // quote depends on the platform.
    EXPECT_EQ(load.text().rfind(L"Unable to load /nonexistent/caf/missing.so. Error is \"", 0), 0u)
        << test::narrow(load.text());
}

TEST(ErrorProtocol, RunCatchingErrorsResetsSizeAndReportsEveryKind) {
    // A body that returns: size back to 0, the caller's text pointer untouched.
    wchar_t sentinel[] = L"untouched";
    wchar_t* error = sentinel;
    int size = 42;
    // The body returns normally, so size goes from 42 to 0 and error still points at the caller's
    // array; nothing is written to it.
    kel::runCatchingErrors(L"F", &size, &error, [] {});
    EXPECT_EQ(size, 0);
    EXPECT_EQ(error, sentinel);

    // Derived from both: no single std::exception base, still reported by its text.
    struct Both : std::logic_error, std::runtime_error {
        // Both has two std::exception bases, so a handler for const std::exception& cannot bind
        // it; the expected text is the one from the logic_error base.
        Both() : std::logic_error("both"), std::runtime_error("other") {}
    };
    struct Case {
        void (*body)();
        std::wstring expected;
    } cases[] = {
        {[] { throw std::logic_error("logic"); }, L"logic"},
        {[] { throw std::runtime_error("runtime"); }, L"runtime"},
        {[] { throw Both(); }, L"both"},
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

TEST(ErrorProtocol, AppendCallingFunctionDecoratesAndReleasesThePreviousText) {
    Pair p;
    kel::appendCallingFunction(L"Operator_connect_Field", &p.size, &p.error);
    EXPECT_EQ(p.text(), L" when calling function Operator_connect_Field");
    // " when calling function " is 23 characters, plus 1 for the terminator gives 24; the function
    // name adds 22, for 46.
    EXPECT_EQ(p.size, 24 + 22);

    // The previous text is replaced, not leaked (the ASan build checks), and
    // the new one has its own length.
    Pair r;
    r.size = kel::setErrorOutput(L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API",
                                 &r.error);
    // The suffix goes after the existing text, and the size is recounted from the combined text.
    kel::appendCallingFunction(L"Operator_connect_Field", &r.size, &r.error);
    EXPECT_EQ(r.text(),
              L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API when calling "
              L"function Operator_connect_Field");
    EXPECT_EQ(r.size, static_cast<int>(r.text().size() + 1));
}

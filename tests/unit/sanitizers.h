// Which sanitizer the tests are built with: g++ defines __SANITIZE_ADDRESS__
// and __SANITIZE_THREAD__, clang answers __has_feature instead.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KEL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEL_TEST_TSAN 1
#endif
#endif

#!/bin/sh
# Installs what is missing, checks the format, then builds and runs every test
# three times: a normal build, the same build with clang, and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer in which any report fails the
# run. The tests that use several threads run once more under ThreadSanitizer,
# where any report fails the run as well.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

# One format (.clang-format) over every hand-written source.
find src tests testing bench examples -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) \
    -exec clang-format --dry-run --Werror {} +

# Both compilers must build everything without a warning.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j2

# Everything again with clang (benchmarks included: they add seconds).
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure -j2

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON -DKEL_BUILD_BENCH=OFF
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j2

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE_THREAD=ON -DKEL_BUILD_BENCH=OFF
cmake --build build-tsan --target kel_tests
TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 ./build-tsan/tests/kel_tests --gtest_filter='Threads.*'

#!/bin/sh
# Builds the library and the stand-in implementations, then runs the example.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target kel_example
./build/examples/kel_example

#!/bin/sh
# Installs the library into a scratch prefix and builds a C consumer against it,
# once with pkg-config and once with CMake's find_package.
set -eu
build=$1
consumer=$2
cmake=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" > /dev/null
libdir=$(ls -d "$work"/prefix/lib*)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export LD_LIBRARY_PATH="$libdir"
san=""
[ "${KEL_SANITIZE:-OFF}" = "ON" ] && san="-fsanitize=address,undefined"

cc -std=c11 -Wall -Wextra -Werror -pedantic $san "$consumer/main.c" -o "$work/by_pkgconfig" \
    $(pkg-config --cflags --libs KELClientAPI)
"$work/by_pkgconfig" "$libdir/libKELClientAPI"

"$cmake" -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_C_FLAGS="$san" > /dev/null
"$cmake" --build "$work/cmake-build" > /dev/null
"$work/cmake-build/consumer" "$libdir/libKELClientAPI"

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
lib="$libdir/libKELClientAPI.so"

# Hardened as a distribution's system libraries are: full RELRO, immediate
# binding, stack protector. (_FORTIFY_SOURCE leaves no mark readelf can see when
# no call has a buffer of known size; a compile-time guard checks it.)
readelf -lW "$lib" | grep -q GNU_RELRO || { echo "no RELRO segment" >&2; exit 1; }
readelf -dW "$lib" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || { echo "not bound at load time (-z now)" >&2; exit 1; }
readelf --dyn-syms -W "$lib" | grep -q __stack_chk_fail || { echo "no stack protector" >&2; exit 1; }
# Never unmapped: threads run this library's exit work whenever they exit.
readelf -dW "$lib" | grep -Eq 'FLAGS_1.* NODELETE' || { echo "unloadable (-z nodelete missing)" >&2; exit 1; }

san=""
[ "${KEL_SANITIZE:-OFF}" = "ON" ] && san="-fsanitize=address,undefined"

cc -std=c11 -Wall -Wextra -Werror -pedantic $san "$consumer/main.c" -o "$work/by_pkgconfig" \
    $(pkg-config --cflags --libs KELClientAPI)
"$work/by_pkgconfig" "$libdir/libKELClientAPI"

"$cmake" -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_C_FLAGS="$san" > /dev/null
"$cmake" --build "$work/cmake-build" > /dev/null
"$work/cmake-build/consumer" "$libdir/libKELClientAPI"

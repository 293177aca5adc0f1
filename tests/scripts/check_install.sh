#!/bin/sh
# Installs the library into a scratch prefix and builds a C consumer against it,
# once with pkg-config and once with CMake's find_package. Then the same for a
# system install (prefix /usr, staged with DESTDIR), where GNUInstallDirs may
# put the library, its CMake package and its pkg-config file one level deeper
# (lib/<multiarch> on Debian).
set -eu
build=$1
consumer=$2
cmake=$3
source=$4
library=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The build's C compiler, and in a sanitized build its sanitizer options (for
# compiling and linking) and further link options (ctest sets them).
cc=${CC:-cc}
san=${KEL_CONSUMER_SANITIZE:-}
link=${KEL_CONSUMER_LINK:-}

# Builds and runs the consumer against the tree installed under prefix, whose
# library directory is libdir: with pkg-config (every -I and -L it gives must
# exist) and with find_package.
consume() {
    prefix=$1
    libdir=$2
    out=$3
    flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs KELClientAPI)
    for f in $flags; do
        case $f in
        -I* | -L*) [ -d "${f#-?}" ] || { echo "pkg-config gives a missing directory: $f" >&2; exit 1; } ;;
        esac
    done
    "$cc" -std=c11 -Wall -Wextra -Werror -pedantic $san "$consumer/main.c" -o "$out/by_pkgconfig" $flags $link
    LD_LIBRARY_PATH="$libdir" "$out/by_pkgconfig" "$libdir/libKELClientAPI"

    "$cmake" -S "$consumer" -B "$out/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$link" > /dev/null
    "$cmake" --build "$out/cmake-build" > /dev/null
    LD_LIBRARY_PATH="$libdir" "$out/cmake-build/consumer" "$libdir/libKELClientAPI"
}

"$cmake" --install "$build" --prefix "$work/prefix" > /dev/null
libdir=$(ls -d "$work"/prefix/lib*)
lib="$libdir/libKELClientAPI.so"

# Hardened as a distribution's system libraries are: full RELRO, immediate
# binding, stack protector. (_FORTIFY_SOURCE leaves no mark readelf can see when
# no call has a buffer of known size; a compile-time guard checks it.)
readelf -lW "$lib" | grep -q GNU_RELRO || { echo "no RELRO segment" >&2; exit 1; }
readelf -dW "$lib" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || { echo "not bound at load time (-z now)" >&2; exit 1; }
readelf --dyn-syms -W "$lib" | grep -q __stack_chk_fail || { echo "no stack protector" >&2; exit 1; }
# Never unmapped: threads run this library's exit work whenever they exit.
readelf -dW "$lib" | grep -Eq 'FLAGS_1.* NODELETE' || { echo "unloadable (-z nodelete missing)" >&2; exit 1; }

mkdir "$work/local"
consume "$work/prefix" "$libdir" "$work/local"

# The system layout. The second tree is only configured: it installs the
# library built here, so its install rules are the only thing that differs.
"$cmake" -S "$source" -B "$work/usr-build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr \
    -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF > /dev/null
cp "$library" "$work/usr-build/"
DESTDIR="$work/root" "$cmake" --install "$work/usr-build" > /dev/null
pc=$(find "$work/root" -name KELClientAPI.pc)
[ -n "$pc" ] || { echo "no pkg-config file installed under /usr" >&2; exit 1; }
mkdir "$work/system"
consume "$work/root/usr" "$(dirname "$(dirname "$pc")")" "$work/system"
echo "installed consumer ok (prefix and /usr layouts)"

#!/bin/sh
# Installs what a fresh Debian machine lacks to build and test the library.
# Safe to run more than once: apt-get skips what is already installed.
set -eu
PKGS="g++ clang cmake ninja-build python3 pkg-config binutils clang-format libboost-locale-dev libgtest-dev libgmock-dev libbenchmark-dev"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

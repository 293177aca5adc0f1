#!/bin/sh
# Compares the dynamic symbols that a library defines with the expected list.
set -eu
lib=$1
expected=$2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$actual"
if ! diff -u "$expected" "$actual"; then
    echo "exported symbols differ from the exports table (- expected, + found)" >&2
    exit 1
fi
echo "$(wc -l < "$actual") exported symbols, as listed"

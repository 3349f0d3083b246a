#!/bin/sh
# The fuzz tests' seeds, made afresh: write_seeds.sh FUZZ_SEEDS FOLDER MAKE_TEST_FONTS
set -eu
rm -rf "$2"
"$1" "$2"
mkdir -p "$2/font"
/usr/bin/python3 "$3" "$2/font"

#!/usr/bin/env bash
# Builds QX and starts it in a copy of the shipped sample PRN files, with the printer captured to a file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target qx qxcmd >/dev/null
demo=$(mktemp -d "${TMPDIR:-/tmp}/qxdemoXXXXXX")
cp samples/*.PRN "$demo/"
printer="$demo/printer.out"
status=0
(cd "$demo" && QX_LPT1="file:$printer" "$OLDPWD/build-demo/qx") || status=$?
echo
echo "The printer output went to: $printer ($(stat -c %s "$printer" 2>/dev/null || echo 0) bytes); exit status $status."

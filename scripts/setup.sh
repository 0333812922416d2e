#!/usr/bin/env bash
# Installs what QX needs on Debian, when it is missing: `setup.sh build` for a build, `setup.sh` for the tests too.
set -euo pipefail
need=()
want() { command -v "$1" >/dev/null || need+=("$2"); }

want cmake cmake
want g++ g++
want make make
if [ "${1:-all}" = all ]; then
  want tmux tmux
  want pgrep procps
  want valgrind valgrind
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  # For the tests of the manual page.
  want groff groff-base
  want man man-db
  # For the test of a real print queue refusing a job (skipped without them).
  if [ "${QX_WITH_CUPS:-1}" = 1 ]; then
    want cupsd cups-daemon
    want lp cups-client
  fi
  if [ "${QX_WITH_FUZZ:-1}" = 1 ]; then
    want clang++ clang
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
  fi
fi
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

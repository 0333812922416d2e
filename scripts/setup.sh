#!/usr/bin/env bash
# Installs what QX needs on Debian, when it is missing: `setup.sh build` for a build, `setup.sh` for the tests too.
set -euo pipefail
need=()
want() { command -v "$1" >/dev/null || need+=("$2"); }

want cmake cmake
want g++ g++
want make make
want gzip gzip
# IPP printing: libcups' headers for the build (qx loads the library when it first prints over IPP), the library
# for the tests' own calls; the print server and its tools for the tests (see below).
[ -f /usr/include/cups/cups.h ] || need+=(libcups2-dev)
if [ "${1:-all}" = all ]; then
  want tmux tmux
  want pgrep procps
  want valgrind valgrind
  # For the job log's queries, as README gives them.
  want jq jq
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  # For the tests of terminals in other character sets: localedef builds a Latin-1 locale from these.
  [ -f /usr/share/i18n/charmaps/ISO-8859-1.gz ] || need+=(locales)
  # For the tests of the manual page.
  want groff groff-base
  want man man-db
  # For the package test: the dependencies cpack computes, and lintian's verdict on the package.
  want dpkg-shlibdeps dpkg-dev
  want lintian lintian
  # For the check of the drop-folder units.
  want systemd-analyze systemd
  # For the benchmark's memory figures, and the number test in a German locale.
  [ -x /usr/bin/time ] || need+=(time)
  [ -x /usr/sbin/locale-gen ] || need+=(locales)
  if [ "${QX_WITH_FUZZ:-1}" = 1 ]; then
    want clang++ clang
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
  fi
fi
# The tests run a private print server (the IPP printing tests, a real queue refusing a job; skipped without it,
# or with QX_WITH_CUPS=0); its recommended DNS-SD daemon and browsing service are left out.
bare=()
if [ "${1:-all}" = all ] && [ "${QX_WITH_CUPS:-1}" = 1 ]; then
  [ -x /usr/sbin/cupsd ] && [ -x /usr/lib/cups/backend/socket ] || bare+=(cups)
  [ -x /usr/sbin/lpadmin ] && [ -x /usr/bin/lpstat ] || bare+=(cups-client)
  # The stock IPP Everywhere printer as a peer of the IPP tests, on a private D-Bus system bus of their own.
  [ -x /usr/sbin/ippeveprinter ] || bare+=(cups-ipp-utils)
  [ -x /usr/bin/dbus-daemon ] || bare+=(dbus-daemon)
  # A printer application (label printers) as one more IPP peer.
  [ -x /usr/bin/lprint ] || bare+=(lprint)
fi

# sudo only for someone who is not root and has it.
SUDO=()
[ "$(id -u)" = 0 ] || ! command -v sudo >/dev/null || SUDO=(sudo)
if [ ${#need[@]} -gt 0 ] || [ ${#bare[@]} -gt 0 ]; then
  "${SUDO[@]}" apt-get update -qq
  [ ${#need[@]} -eq 0 ] || "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  [ ${#bare[@]} -eq 0 ] ||
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${bare[@]}"
fi
if [ "${1:-all}" = all ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'de_DE.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  "${SUDO[@]}" /usr/sbin/locale-gen >/dev/null
fi

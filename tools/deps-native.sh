#!/usr/bin/env bash
# Installs the system tools that the native tests and the valgrind run need
# (a C++ compiler, cmake, GoogleTest, valgrind) with apt-get when run as
# root; otherwise names what is missing and how to install it.
set -euo pipefail

need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v valgrind >/dev/null || need+=(valgrind)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ ${#need[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "missing: ${need[*]}; install them (on Debian: apt-get install ${need[*]})" >&2
  exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
for tool in g++ cmake valgrind; do
  command -v "$tool" >/dev/null || { echo "could not install $tool" >&2; exit 1; }
done
[ -f /usr/include/gtest/gtest.h ] || { echo "could not install libgtest-dev" >&2; exit 1; }

#!/usr/bin/env bash
# Sets up the machine and runs every test: a normal build, then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh

# The discovery tests build their networks in namespaces of their own. Where
# this machine lets a namespace with a veth pair be made, a test that cannot
# make one has found a fault: it fails instead of skipping.
if unshare -n sh -c 'ip link add try0 type veth peer name try1' >/dev/null 2>&1; then
  export KORVAN_REQUIRE_NETNS=1
  echo "== network namespaces: available"
else
  echo "== network namespaces: not available here (they need root with CAP_SYS_ADMIN and veth pairs);" \
    "the discovery tests skip, each saying why"
fi

jobs=$(nproc)
echo "== normal build"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== ASan + UBSan build"
BUILD_TYPE=Debug bash scripts/build.sh build-asan -DKORVAN_SANITIZE=address -DKORVAN_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)

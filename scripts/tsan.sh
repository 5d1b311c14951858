#!/usr/bin/env bash
# The tests under ThreadSanitizer (a separate job: slower than the others).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
BUILD_TYPE=Debug bash scripts/build.sh build-tsan -DKORVAN_SANITIZE=thread -DKORVAN_BUILD_BENCH=OFF
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd build-tsan && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@")

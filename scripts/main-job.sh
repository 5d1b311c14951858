#!/usr/bin/env bash
# Sets up the machine, builds the library and runs it against the bundled
# controller simulator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh build
(cd build && ctest --output-on-failure -L e2e -j "$(nproc)")

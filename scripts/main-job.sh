#!/usr/bin/env bash
# Sets up the machine, builds the library, and runs it against the bundled
# controller simulator: kvn against a korvan-sim on a loopback address of its
# own, then the end-to-end tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh build

sim=build/tools/korvan-sim/korvan-sim
kvn=build/tools/kvn/kvn
log=$(mktemp)
sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap 'stop_sim; rm -f "$log"' EXIT

# The first address of 127.0.0.20-29 whose port 502 the simulator can bind.
address=""
for n in $(seq 20 29); do
  candidate=127.0.0.$n
  "$sim" --address "$candidate" --stop-with-parent >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do
    if grep -q "listening on" "$log"; then address=$candidate; break; fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$address" ] && break
  stop_sim
done
if [ -z "$address" ]; then
  echo "main-job: the simulator found no free loopback address" >&2
  cat "$log" >&2
  exit 1
fi

echo "== kvn against korvan-sim on $address"
"$kvn" info "$address"
"$kvn" cmd "$address" 1
stop_sim
cat "$log"

echo "== end-to-end tests"
(cd build && ctest --output-on-failure -L e2e -j "$(nproc)")

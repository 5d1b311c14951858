#!/usr/bin/env bash
# The Windows stage: cross-builds korvan.dll, kvn.exe, korvan-sim.exe and the
# tests with mingw-w64 (build-windows/), runs the tests under Wine, and runs
# kvn.exe against the Linux simulator. Tests that start a simulator process
# start the Linux one (KORVAN_SIM_PROGRAM), so that the Windows side talks to
# a native simulator over loopback UDP, or over a pseudo-terminal that the
# Wine prefix maps to a COM port.
#
#   bash scripts/windows.sh [ctest arguments...]
#
# Wine binds a UDP socket given one loopback address on the whole loopback
# device (two Windows sockets on the same port collide whatever their
# addresses, and so does a Linux socket on that port anywhere on 127/8). The
# tests therefore run one program at a time, in a network namespace of their
# own: nothing outside (native tests, simulators of anybody else's) holds a
# port there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
dir=build-windows
native_sim=$top/build/tools/korvan-sim/korvan-sim

# Tests left out under Wine, each a pattern with its reason. The first ones
# need two sockets on port 502 at different loopback addresses in one Windows
# program, or a reply's source address to be the one the simulator bound:
# Wine binds on the whole loopback device and answers from 127.0.0.1. The
# others count exchanges or output, where a request sent again after the
# link's first 30 ms wait (a program under Wine is slow to be scheduled on a
# busy machine) reaches the simulator twice, which then runs a text twice.
LEFT_OUT=(
  "unit_sim\.SimUdp\.AnswersACommandToItsSender|replies come from 127.0.0.1 under Wine"
  "unit_sim\.SimUdp\.RepliesFromTheOtherPortComeFromTheSameAddress|replies come from 127.0.0.1 under Wine"
  "unit_sim\.SimUdp\.SearchProbesAreAnsweredWithTheAddressOnTimeLateOrNotAtAll|replies come from 127.0.0.1 under Wine"
  "unit_sim\.SimUdp\.TwoSimulatorsInOneProcessTakeTwoAddresses|one port 502 on the whole loopback under Wine"
  "e2e_ethernet\.EthernetConcurrency\.EightConnectionsAtOnce|one port 502 on the whole loopback under Wine"
  "e2e_ethernet\.EthernetE2e\.OpenQueryCommandCloseWithEveryConnectionStringForm|counts requests; resends under Wine"
  "e2e_text_command\..*|a resent text runs twice under Wine"
  "e2e_push\.CyclicUpload\.DisableAlwaysTellsTheControllerAndStopsTheHostSideAtOnce|counts requests; resends under Wine"
  "e2e_push\.PushStreamSerial\..*|a pseudo-terminal in the test program (POSIX's; e2e_serial_process has the line under Wine)"
)

run_tests() {
  local started=$SECONDS
  ip link set lo up
  local wine_run=$top/$dir/wine-run
  export WINEPREFIX=$top/$dir/wine-prefix
  # One Wine server for the whole stage, started in this namespace before
  # any Wine program (Wine's server makes the sockets); one of this prefix
  # left from an earlier run outside is ended first. It ends with the stage.
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p </dev/null >/dev/null 2>&1
  "$wine_run" cmd /c exit 0
  sim_pid=""

  log=$(mktemp)
  stop_all() {
    if [ -n "$sim_pid" ]; then
      kill "$sim_pid" 2>/dev/null || true
      wait "$sim_pid" 2>/dev/null || true
    fi
    rm -f "$log"
    wineserver -k 2>/dev/null || true
  }
  trap stop_all EXIT
  echo "== Windows stage: Wine ready after $((SECONDS - started)) s"

  export KORVAN_SIM_PROGRAM=$native_sim
  local exclude="" entry
  echo "== Windows stage: left out under Wine:"
  for entry in "${LEFT_OUT[@]}"; do
    echo "   ${entry%%|*}: ${entry#*|}"
    exclude+="${exclude:+|}^${entry%%|*}\$"
  done
  (cd "$dir" && ctest --output-on-failure -j 1 --timeout 300 --output-junit "$PWD/ctest-junit.xml" -E "$exclude" "$@")
  echo "== Windows stage: tests done after $((SECONDS - started)) s"

  echo "== kvn.exe against the Linux korvan-sim"
  "$native_sim" --address 127.0.0.1 --stop-with-parent >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q "listening on" "$log" && break
    sleep 0.1
  done
  "$wine_run" "$dir/tools/kvn/kvn.exe" info 127.0.0.1
  "$wine_run" "$dir/tools/kvn/kvn.exe" cmd 127.0.0.1 1
  "$wine_run" "$dir/tools/kvn/kvn.exe" exec 127.0.0.1 '?6*7'
}

if [ "${1:-}" = "--run-tests" ]; then
  shift
  run_tests "$@"
  exit
fi

started=$SECONDS
bash scripts/install-deps.sh
bash scripts/install-windows-deps.sh
echo "== Windows stage: packages ready after $((SECONDS - started)) s"

# The Linux simulator, from the normal build (made first if there is none).
[ -f build/build.ninja ] || bash scripts/build.sh build
cmake --build build --target korvan-sim >/dev/null

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_BENCH=OFF "${launcher[@]}"
fi
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
echo "== Windows stage: built after $((SECONDS - started)) s"

unshare -n bash "$0" --run-tests "$@"
echo "== Windows stage: finished after $((SECONDS - started)) s"

#!/usr/bin/env bash
# Runs the IPC benchmark against the release build, under the caller's display or a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/display.sh
ensure_display
build=${1:-build/release}
timeout 300 "$build/bench/ipc/qm_bench_ipc" --program "$build/src/qm4200_interface"

#!/usr/bin/env bash
# Times the real window's start and measures its idle CPU and memory beside xlogo, with the
# optimised development program (release preset) under a headless X server.
#   bench/window.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
cmake --preset release >/dev/null
cmake --build --preset release --target korva-installer-dev -j2 >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target korva-bench-window -j2 >/dev/null
exec build/default/bench/korva-bench-window --program build/release/korva-installer-dev \
    --ca-dir build/release/dev-ca --runs "$runs"

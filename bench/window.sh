#!/usr/bin/env bash
# Times the real window's start and measures its idle CPU and memory beside a bare Dear ImGui
# window on the same libraries (and xlogo), release builds, under a headless X server; then times
# 开始安装 to the done view for a plug-in-sized package.
#   bench/window.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
cmake --preset release >/dev/null
cmake --build --preset release --target korva-installer-dev korva-bench-bare-window \
    korva-bench-make-package -j2 >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target korva-bench-window -j2 >/dev/null
window=(build/default/bench/korva-bench-window --program build/release/korva-installer-dev
        --ca-dir build/release/dev-ca --runs "$runs")
"${window[@]}" --peer build/release/bench/korva-bench-bare-window
package=$(mktemp -d)/plugin.rbz
trap 'rm -rf "$(dirname "$package")"' EXIT
build/release/bench/korva-bench-make-package "$package" --plugin
echo
"${window[@]}" --install-package "$package"

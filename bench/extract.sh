#!/usr/bin/env bash
# Extraction speed and memory of install_rbz against unzip and 7-Zip on the same packages.
#
# Builds packages of 2,000 entries (about 10 MB and 100 MB), extracts each with our code and with
# the peer tools, and prints wall time and peak resident memory (from /usr/bin/time -v) of each,
# the ratios ours/peer, and how our peak memory compares between the two package sizes.
#
# Usage: bench/extract.sh [runs]   (default 3; the fastest run of each tool counts)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
entries=2000

cmake --preset release >/dev/null
cmake --build build/release --target korva-bench-extract -j2 >/dev/null
ours=build/release/bench/korva-bench-extract
work=build/release/bench-extract
rm -rf "$work"
mkdir -p "$work"

# A package of about $1 MB with $entries entries (the Korva folder, Korva.rb and the parts):
# base64 text of random bytes, split into files and compressed with Deflate.
make_package() {
  local megabytes=$1 package=$2 source="$work/source-$1"
  mkdir -p "$source/Korva"
  # base64 text deflates to about three quarters of its size.
  head -c $((megabytes * 1024 * 1024)) /dev/urandom | base64 -w 100 >"$source/all"
  (cd "$source/Korva" && split -n "l/$((entries - 2))" -d -a 4 --additional-suffix=.rb ../all part-)
  rm "$source/all"
  echo "Sketchup.require 'Korva/part-0000'" >"$source/Korva.rb"
  (cd "$source" && 7zz a -tzip -mm=Deflate "$OLDPWD/$package" Korva.rb Korva >/dev/null)
  rm -rf "$source"
}

# Runs a command under /usr/bin/time -v; prints "seconds kilobytes".
measure() {
  local log="$work/time.log"
  /usr/bin/time -v -o "$log" "$@" >/dev/null
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { kb = $2 }
    END { printf "%.3f %d\n", s, kb }' "$log"
}

# Best of $runs runs of one tool on one package: prints "seconds kilobytes" of the fastest run.
best_of() {
  local tool=$1 package=$2 out="$work/out" best="" line
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out"
    case $tool in
      ours) line=$(measure "$ours" "$package" "$out") ;;
      unzip) line=$(measure unzip -q "$package" -d "$out") ;;
      7zz) line=$(measure 7zz x -y -bd "-o$out" "$package") ;;
    esac
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best=$line
    fi
  done
  rm -rf "$out"
  echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

declare -A rss
for megabytes in 10 100; do
  package="$work/korva-$megabytes.rbz"
  make_package "$megabytes" "$package"
  count=$(unzip -Z1 "$package" | wc -l)
  size=$(stat -c %s "$package")
  echo "package: $((size / 1024 / 1024)) MiB, $count entries ($package)"
  read -r ours_s ours_kb < <(best_of ours "$package")
  rss[$megabytes]=$ours_kb
  printf '  %-6s %8.3f s %8d KiB\n' ours "$ours_s" "$ours_kb"
  for peer in unzip 7zz; do
    read -r peer_s peer_kb < <(best_of "$peer" "$package")
    printf '  %-6s %8.3f s %8d KiB   ours/%s: time %s, peak RSS %s\n' "$peer" "$peer_s" \
      "$peer_kb" "$peer" "$(ratio "$ours_s" "$peer_s")" "$(ratio "$ours_kb" "$peer_kb")"
  done
done
echo "ours, peak RSS 100 MB / 10 MB package: $(ratio "${rss[100]}" "${rss[10]}")"
# What the program takes before it reads any package: libraries and C++ runtime.
/usr/bin/time -v -o "$work/time.log" "$ours" "$work/no-such.rbz" "$work/out" 2>/dev/null || true
echo "ours, peak RSS without a package (start-up only): $(awk -F': ' '/Maximum resident/ { print $2 }' "$work/time.log") KiB"

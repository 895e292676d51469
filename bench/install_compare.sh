#!/usr/bin/env bash
# The whole install run of bench/run.sh (release query, download, digest, three Plugins folders,
# the deflate-small package) alone, for two builds of korva-bench-install side by side with the
# peer pipeline (curl -o + sha256sum -c + 3 × bsdtar -xf), taking turns round by round.
#
#   bench/install_compare.sh BEFORE AFTER [rounds] [fresh|upgrade|changed]
#
# BEFORE and AFTER are korva-bench-install programs (copy one aside before rebuilding). fresh:
# three empty Plugins folders, as bench/run.sh; upgrade: each holds a previous installation (the
# same package), written to the disk before the run is timed; changed: the previous installation
# is another package of the same shape whose files differ (names and contents), so nothing of it
# can be kept. Prints the median of each (round 0 is
# a warm-up) and its ratio to the peer.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/install_compare.sh BEFORE AFTER [rounds] [fresh|upgrade|changed]" >&2; exit 2; }
before=$(realpath "$1")
after=$(realpath "$2")
rounds=${3:-9}
mode=${4:-fresh}
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build build/release --target korva-bench-make-package korva-release-server -j2 >/dev/null
build=$PWD/build/release
ca=$build/dev-ca
work=$build/bench-install-compare
rm -rf "$work"
mkdir -p "$work/json"
pkg=$work/deflate-small.rbz
"$build/bench/korva-bench-make-package" "$pkg"

log=$work/server.out
"$build/tools/release-server/korva-release-server" --cert "$ca/server.pem" --key "$ca/server.key" \
  --port 0 --package "$pkg" --version 9.9.9 >"$log" &
server=$!
trap 'kill $server; wait $server 2>/dev/null || true' EXIT
while [ ! -s "$log" ]; do sleep 0.05; done
base=$(head -n1 "$log")
url=$base/packages/$(basename "$pkg")
sha=$(openssl dgst -sha256 -r "$pkg" | cut -d' ' -f1)

dirs="$work/p1 $work/p2 $work/p3"
clean="bash -c 'rm -rf $dirs $work/tmp $work/peer.rbz; mkdir -p $work/tmp'"
if [ "$mode" = upgrade ] || [ "$mode" = changed ]; then
  mkdir -p "$work/previous"
  previous=$pkg
  if [ "$mode" = changed ]; then
    previous=$work/other.rbz
    "$build/bench/korva-bench-make-package" "$previous" --seed 2
  fi
  bsdtar -xf "$previous" -C "$work/previous"
  clean="bash -c 'rm -rf $dirs $work/tmp $work/peer.rbz; mkdir -p $work/tmp; for d in $dirs; do cp -a $work/previous \$d; done; sync'"
fi
peer="curl -sS --fail --cacert $ca/ca.pem -o $work/peer.rbz $url"
peer+=" && echo '$sha  $work/peer.rbz' | sha256sum -c --quiet"
for d in $dirs; do
  peer+=" && mkdir -p $d && bsdtar -xf $work/peer.rbz -C $d"
done

for ((r = 0; r <= rounds; r++)); do
  hyperfine -N --style none --runs 1 --prepare "$clean" --export-json "$work/json/$r.json" \
    "$before $base $ca/ca.pem $work/tmp $dirs" \
    "$after $base $ca/ca.pem $work/tmp $dirs" \
    "bash -c \"$peer\"" >/dev/null
done

median_s() {
  local i=$1 r
  for ((r = 1; r <= rounds; r++)); do jq -r ".results[$i].times[]" "$work/json/$r.json"; done |
    sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
peer_s=$(median_s 2)
echo "$mode, $rounds rounds, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| command | median | ÷ peer |"
echo "|---|---:|---:|"
for i in 0 1; do
  s=$(median_s $i)
  label=$([ $i = 0 ] && echo before || echo after)
  awk -v l="$label" -v s="$s" -v p="$peer_s" 'BEGIN { printf "| %s | %.0f ms | %.2f |\n", l, s * 1000, s / p }'
done
awk -v s="$peer_s" 'BEGIN { printf "| curl + sha256sum + 3 × bsdtar -xf | %.0f ms | |\n", s * 1000 }'

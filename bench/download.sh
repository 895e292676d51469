#!/usr/bin/env bash
# Downloads a 200 MB package from the local release service over loopback HTTPS, with the
# program's download (api::download: streaming, one Progress message per chunk, fsync at the end)
# and with `curl -o` for the same URL, alternating, in the same run. Reports the median wall time of
# each, their ratio, and peak memory (maximum resident set size), also for a 20 MB package to show
# that it does not grow with the package.
#
#   bench/download.sh [rounds]        (default 5 rounds; uses the release preset's build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}

command -v curl >/dev/null && [ -x /usr/bin/time ] || scripts/setup
cmake --preset release >/dev/null
cmake --build --preset release --target korva-release-server korva-bench-download -j2 >/dev/null

build=build/release
ca=$build/dev-ca
scratch=$(mktemp -d "$PWD/$build/bench-download.XXXXXX")
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# Starts a local service for a package file; sets $url to its package URL.
serve() {
  local package=$1 out=$scratch/server-$RANDOM.out
  "$build/tools/release-server/korva-release-server" --cert "$ca/server.pem" --key "$ca/server.key" \
    --port 0 --package "$package" >"$out" &
  servers+=($!)
  while [ ! -s "$out" ]; do sleep 0.05; done
  url="$(head -n1 "$out")/packages/$(basename "$package")"
}

now() { date +%s%N; }

# Runs a command under GNU time; prints "milliseconds peak_kib".
measure() {
  local start end
  start=$(now)
  /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >/dev/null
  end=$(now)
  echo "$(( (end - start) / 1000000 )) $(cat "$scratch/rss")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for mb in 20 200; do
  head -c $((mb * 1024 * 1024)) /dev/urandom >"$scratch/korva-$mb.rbz"
done
serve "$scratch/korva-200.rbz"; url200=$url
serve "$scratch/korva-20.rbz"; url20=$url
size200=$(stat -c %s "$scratch/korva-200.rbz")
size20=$(stat -c %s "$scratch/korva-20.rbz")
want=$(sha256sum <"$scratch/korva-200.rbz" | cut -d' ' -f1)


: >"$scratch/korva.times"; : >"$scratch/curl.times"
for ((i = 1; i <= rounds; i++)); do
  read -r ms rss < <(measure curl -sS --fail --cacert "$ca/ca.pem" -o "$scratch/out.curl" "$url200")
  echo "$ms" >>"$scratch/curl.times"; curl_rss=$rss
  read -r ms rss < <(measure "$build/bench/korva-bench-download" "$url200" "$scratch/out.korva" \
                       "$ca/ca.pem" "$size200")
  echo "$ms" >>"$scratch/korva.times"; korva_rss200=$rss
  [ "$(sha256sum <"$scratch/out.korva" | cut -d' ' -f1)" = "$want" ] || { echo "korva: wrong bytes"; exit 1; }
  [ "$(sha256sum <"$scratch/out.curl" | cut -d' ' -f1)" = "$want" ] || { echo "curl: wrong bytes"; exit 1; }
done
read -r _ korva_rss20 < <(measure "$build/bench/korva-bench-download" "$url20" "$scratch/out.korva" \
                            "$ca/ca.pem" "$size20")

korva_ms=$(median <"$scratch/korva.times")
curl_ms=$(median <"$scratch/curl.times")
echo "download of a 200 MB package over loopback HTTPS, median of $rounds rounds"
echo "  curl -o:             ${curl_ms} ms   (all: $(tr '\n' ' ' <"$scratch/curl.times"))"
echo "  korva download:      ${korva_ms} ms   (all: $(tr '\n' ' ' <"$scratch/korva.times"))"
echo "  ratio korva / curl:  $(awk -v k="$korva_ms" -v c="$curl_ms" 'BEGIN { printf "%.2f", k / c }')"
echo "peak memory (maximum resident set size)"
echo "  korva, 20 MB package:   ${korva_rss20} KiB"
echo "  korva, 200 MB package:  ${korva_rss200} KiB"
echo "  curl -o, 200 MB:        ${curl_rss} KiB"

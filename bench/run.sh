#!/usr/bin/env bash
# Every stage of an installation against its peer tools, in one run, into bench/RESULTS.md.
#
#   bench/run.sh [--rounds N] [--smoke] [--build DIR]
#
# Makes the inputs (deterministic: the same bytes on every machine), then for each stage runs our
# program and the peers with hyperfine, round by round so that the peers take turns under the same
# load, and reports the median wall time of each, ours ÷ peer, and peak memory (GNU time):
#
#   codecs      inflate and CRC-32 candidates on the Deflate package (what chose the libraries)
#   digest      sha256 of a 1 GiB file: ours, openssl dgst -sha256, sha256sum
#   extraction  Deflate packages of 3,000 and 6,900 texts (47 and 103 MiB) against bsdtar -xf,
#               7zz x -y and unzip -o -q; Stored and Zstandard packages against bsdtar -xf
#   plugin      the whole korva-install process on a package of the size people install (about
#               80 files, 300 KB) into an empty Plugins folder and over the previous version,
#               against 7zz x -y, bsdtar -xf and unzip -q -o extracting it
#   download    200 MiB over loopback HTTPS from the local release service, against curl -o
#   install     the whole install run (query, download, digest, three Plugins folders) against
#               curl -o + sha256sum -c + 3 × the fastest extractor, and the same with unzip
#   upgrade     the same into three folders that hold a previous installation
#   memory      peak memory of extraction and of the whole run, 1 GiB package against 100 MiB
#
# --smoke makes tiny inputs, runs each command once, checks that our extraction (and korva-install's
# installation of the plug-in package) and the peers' give the same files, and writes its report into the build folder instead. --build names the
# build folder to take the programs from (default: build/release, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=5
smoke=0
build=
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --smoke) smoke=1; rounds=1; shift ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--rounds N] [--smoke] [--build DIR]" >&2; exit 2 ;;
  esac
done

for tool in hyperfine bsdtar 7zz unzip curl openssl jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { scripts/setup; break; }
done
targets=(korva-bench-make-package korva-bench-extract korva-bench-digest korva-bench-download
         korva-bench-install korva-bench-codec korva-release-server korva-install)
if [ -z "$build" ]; then
  build=build/release
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
bin=$build/bench
ca=$build/dev-ca

work=$build/bench-run
rm -rf "$work"
mkdir -p "$work/data" "$work/json"
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# ---------------------------------------------------------------------------------------------
# Inputs
if [ $smoke = 1 ]; then
  shapes=("deflate-small:--texts 40 --folders 4 --assets 1 --asset-mib 1"
          "deflate-large:--texts 80 --folders 4 --assets 1 --asset-mib 2"
          "store:--texts 40 --folders 4 --assets 1 --asset-mib 1 --method store"
          "zstd:--texts 40 --folders 4 --assets 1 --asset-mib 1 --method zstd")
  huge=""
  digest_mib=4
  download_mib=4
else
  shapes=("deflate-small:"
          "deflate-large:--texts 6900 --assets 4 --asset-mib 18"
          "store:--method store"
          "zstd:--method zstd")
  huge="--texts 6900 --assets 4 --asset-mib 240"
  digest_mib=1024
  download_mib=200
fi
data=$work/data
for shape in "${shapes[@]}"; do
  # shellcheck disable=SC2086
  "$bin/korva-bench-make-package" "$data/${shape%%:*}.rbz" ${shape#*:}
done
if [ -n "$huge" ]; then
  # shellcheck disable=SC2086
  "$bin/korva-bench-make-package" "$data/huge.rbz" $huge
fi
"$bin/korva-bench-make-package" "$data/plugin.rbz" --plugin
# Deterministic incompressible bytes: AES-CTR of zeros under a fixed key.
pseudo_random() {
  head -c $(($1 * 1048576)) /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 0 2>/dev/null
}
pseudo_random "$digest_mib" >"$data/digest.bin"
pseudo_random "$download_mib" >"$data/download.rbz"

# ---------------------------------------------------------------------------------------------
# Measuring
# times/<stage>/<label> collect one wall time (seconds) per line, over all rounds.
times=$work/times
mkdir -p "$times"

# run_round STAGE PREPARE LABEL=COMMAND... : one hyperfine run of each command, in turn
# ($runs_per_round runs each when set: the short stages take several to a round).
run_round() {
  local stage=$1 prepare=$2
  shift 2
  local args=() labels=() spec
  for spec in "$@"; do
    labels+=("${spec%%=*}")
    args+=("${spec#*=}")
  done
  local json=$work/json/$stage.json
  local prep=()
  [ -n "$prepare" ] && prep=(--prepare "$prepare")
  hyperfine -N --style none --runs "${runs_per_round:-1}" "${prep[@]}" --export-json "$json" \
    "${args[@]}" >/dev/null
  mkdir -p "$times/$stage"
  local i
  for i in "${!labels[@]}"; do
    jq -r ".results[$i].times[]" "$json" >>"$times/$stage/${labels[$i]}"
  done
}

# measure STAGE ROUNDS PREPARE LABEL=COMMAND... : ROUNDS interleaved rounds after one warm-up.
measure() {
  local stage=$1 n=$2 prepare=$3
  shift 3
  run_round "$stage-warm-up" "$prepare" "$@"
  rm -rf "${times:?}/$stage-warm-up"
  local r
  for ((r = 0; r < n; r++)); do
    run_round "$stage" "$prepare" "$@"
  done
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# peak KIB COMMAND... : the maximum resident set size of one run.
peak() {
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>"$work/peak.err" ||
    { cat "$work/peak.err" >&2; return 1; }
  tail -n1 "$work/peak"
}

report=$work/RESULTS.md
{
  echo "# Benchmark results"
  echo
  echo "Made by \`bench/run.sh$([ $smoke = 1 ] && echo ' --smoke')\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "CPU: $(lscpu | awk -F': +' '/^Model name/ { print $2; exit }'), $(nproc) cores;" \
       "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Each figure is the median wall time of $rounds round(s); in each round every command of a stage"
  echo "runs once, in turn, so that all of them meet the same load. Ratios are ours ÷ peer; lower is"
  echo "better."
} >"$report"

# table STAGE OURS PEER... : a table of the stage's medians and ours ÷ each peer.
table() {
  local stage=$1 ours=$2
  shift 2
  local ours_s
  ours_s=$(median "$times/$stage/$ours")
  {
    echo
    echo "| command | median | ours ÷ this |"
    echo "|---|---:|---:|"
    echo "| $ours | $(ms "$ours_s") ms | |"
    local peer s
    for peer in "$@"; do
      s=$(median "$times/$stage/$peer")
      echo "| $peer | $(ms "$s") ms | $(ratio "$ours_s" "$s") |"
    done
  } >>"$report"
}

# fastest STAGE LABEL... : the label with the lowest median.
fastest() {
  local stage=$1 best="" best_s="" label s
  shift
  for label in "$@"; do
    s=$(median "$times/$stage/$label")
    if [ -z "$best" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best=$label best_s=$s
    fi
  done
  echo "$best"
}

echo >>"$report"
echo "## Codecs (in memory, the Deflate package decoded $([ $smoke = 1 ] && echo 1 || echo 5) times)" >>"$report"
codec_rounds=$([ $smoke = 1 ] && echo 1 || echo 5)
pkg=$data/deflate-small.rbz
measure codecs "$rounds" "" \
  "inflate ISA-L=$bin/korva-bench-codec inflate-isal $pkg $codec_rounds" \
  "inflate zlib=$bin/korva-bench-codec inflate-zlib $pkg $codec_rounds" \
  "inflate libdeflate=$bin/korva-bench-codec inflate-libdeflate $pkg $codec_rounds" \
  "CRC-32 ISA-L=$bin/korva-bench-codec crc-isal $pkg $((codec_rounds * 4))" \
  "CRC-32 zlib=$bin/korva-bench-codec crc-zlib $pkg $((codec_rounds * 4))"
table codecs "inflate ISA-L" "inflate zlib" "inflate libdeflate"
table codecs "CRC-32 ISA-L" "CRC-32 zlib"

# ---------------------------------------------------------------------------------------------
echo >>"$report"
echo "## Digest ($digest_mib MiB)" >>"$report"
f=$data/digest.bin
want=$(openssl dgst -sha256 -r "$f" | cut -d' ' -f1)
[ "$("$bin/korva-bench-digest" "$f" | cut -d' ' -f1)" = "$want" ] || { echo "digest differs" >&2; exit 1; }
measure digest "$rounds" "" \
  "ours=$bin/korva-bench-digest $f" \
  "openssl dgst -sha256=openssl dgst -sha256 $f" \
  "sha256sum=sha256sum $f"
table digest ours "openssl dgst -sha256" sha256sum
printf '\nPeak memory, ours: %s KiB.\n' "$(peak "$bin/korva-bench-digest" "$f")" >>"$report"

# ---------------------------------------------------------------------------------------------
out=$work/out
fresh="bash -c 'rm -rf $out; mkdir -p $out'"
echo >>"$report"
echo "## Extraction (into an empty folder)" >>"$report"
declare -A fastest_peer
for shape in deflate-small deflate-large store zstd; do
  pkg=$data/$shape.rbz
  entries=$(unzip -Z1 "$pkg" | wc -l)
  peers=("bsdtar -xf=bsdtar -xf $pkg -C $out")
  if [[ $shape == deflate-* ]]; then
    peers+=("7zz x -y=7zz x -y -bd -o$out $pkg" "unzip -o -q=unzip -o -q $pkg -d $out")
  fi
  if [ $smoke = 1 ]; then
    # The same files with the same permission bits as every peer's.
    for spec in "ours=$bin/korva-bench-extract $pkg $out" "${peers[@]}"; do
      rm -rf "$out"; mkdir -p "$out"
      ${spec#*=} >/dev/null
      if [ "${spec%%=*}" = ours ]; then mv "$out" "$out.ref"; continue; fi
      diff -r "$out.ref" "$out" >/dev/null || { echo "$shape: ours and ${spec%%=*} differ" >&2; exit 1; }
      [ "$(cd "$out.ref" && find . -printf '%p %m\n' | sort)" = "$(cd "$out" && find . -printf '%p %m\n' | sort)" ] ||
        { echo "$shape: modes differ from ${spec%%=*}" >&2; exit 1; }
    done
    rm -rf "$out.ref"
  fi
  measure "extract-$shape" "$rounds" "$fresh" "ours=$bin/korva-bench-extract $pkg $out" "${peers[@]}"
  labels=()
  for spec in "${peers[@]}"; do labels+=("${spec%%=*}"); done
  echo >>"$report"
  echo "$shape: $(($(stat -c %s "$pkg") / 1048576)) MiB, $entries entries." >>"$report"
  table "extract-$shape" ours "${labels[@]}"
  fastest_peer[$shape]=$(fastest "extract-$shape" "${labels[@]}")
  rm -rf "$out"
done

# ---------------------------------------------------------------------------------------------
# The package people install, with the program they run: the whole process, start included.
echo >>"$report"
pkg=$data/plugin.rbz
sha=$(openssl dgst -sha256 -r "$pkg" | cut -d' ' -f1)
plug=$work/plugin
dest=$plug/Plugins
echo "## Plug-in package ($(($(stat -c %s "$pkg") / 1024)) KiB, $(unzip -Z1 "$pkg" | grep -vc '/$') files), the whole process" >>"$report"
ours_install="korva-install=$build/korva-install install --quiet --package $pkg --sha256 $sha --dir $dest"
plugin_peers=("7zz x -y=7zz x -y -bd -o$dest $pkg" "bsdtar -xf=bsdtar -xf $pkg -C $dest"
              "unzip -q -o=unzip -q -o $pkg -d $dest")
plugin_labels=()
for spec in "${plugin_peers[@]}"; do plugin_labels+=("${spec%%=*}"); done
empty_plugins="bash -c 'rm -rf $plug; mkdir -p $dest'"
rm -rf "$work/plugin-previous"
mkdir -p "$work/plugin-previous"
bsdtar -xf "$pkg" -C "$work/plugin-previous"
previous_plugins="bash -c 'rm -rf $plug; mkdir -p $plug; cp -a $work/plugin-previous $dest; sync'"
if [ $smoke = 1 ]; then
  # korva-install leaves the same files with the same permission bits as every peer, into an
  # empty folder and over the previous version.
  for prepare in "$empty_plugins" "$previous_plugins"; do
    for spec in "$ours_install" "${plugin_peers[@]}"; do
      eval "$prepare"
      ${spec#*=} >/dev/null
      if [ "${spec%%=*}" = korva-install ]; then mv "$dest" "$plug.ref"; continue; fi
      diff -r "$plug.ref" "$dest" >/dev/null || { echo "plugin: korva-install and ${spec%%=*} differ" >&2; exit 1; }
      [ "$(cd "$plug.ref" && find . -printf '%p %m\n' | sort)" = "$(cd "$dest" && find . -printf '%p %m\n' | sort)" ] ||
        { echo "plugin: modes differ from ${spec%%=*}" >&2; exit 1; }
    done
    rm -rf "$plug.ref"
  done
fi
plugin_runs=$([ $smoke = 1 ] && echo 1 || echo 10)
runs_per_round=$plugin_runs measure plugin-empty "$rounds" "$empty_plugins" "$ours_install" "${plugin_peers[@]}"
runs_per_round=$plugin_runs measure plugin-previous "$rounds" "$previous_plugins" "$ours_install" "${plugin_peers[@]}"
{
  echo
  echo "Each round runs each command $plugin_runs time(s). Into an empty Plugins folder:"
} >>"$report"
table plugin-empty korva-install "${plugin_labels[@]}"
best=$(fastest plugin-empty "${plugin_labels[@]}")
printf '\nkorva-install ÷ the fastest peer (%s): %s.\n' "$best" \
  "$(ratio "$(median "$times/plugin-empty/korva-install")" "$(median "$times/plugin-empty/$best")")" >>"$report"
printf '\nOver the previous version (the same package, written to the disk before each run):\n' >>"$report"
table plugin-previous korva-install "${plugin_labels[@]}"
best=$(fastest plugin-previous "${plugin_labels[@]}")
printf '\nkorva-install ÷ the fastest peer (%s): %s.\n' "$best" \
  "$(ratio "$(median "$times/plugin-previous/korva-install")" "$(median "$times/plugin-previous/$best")")" >>"$report"
rm -rf "$plug" "$work/plugin-previous"

# ---------------------------------------------------------------------------------------------
# serve FILE : starts a local release service for the file; sets $base and $url.
serve() {
  local file=$1 log=$work/server-$RANDOM.out
  "$build/tools/release-server/korva-release-server" --cert "$ca/server.pem" --key "$ca/server.key" \
    --port 0 --package "$file" --version 9.9.9 >"$log" &
  servers+=($!)
  while [ ! -s "$log" ]; do sleep 0.05; done
  base=$(head -n1 "$log")
  url=$base/packages/$(basename "$file")
}

echo >>"$report"
echo "## Download ($download_mib MiB over loopback HTTPS)" >>"$report"
serve "$data/download.rbz"
size=$(stat -c %s "$data/download.rbz")
measure download "$rounds" "" \
  "ours=$bin/korva-bench-download $url $work/dl.ours $ca/ca.pem $size" \
  "curl -o=curl -sS --fail --cacert $ca/ca.pem -o $work/dl.curl $url"
cmp -s "$work/dl.ours" "$data/download.rbz" || { echo "download differs" >&2; exit 1; }
table download ours "curl -o"
printf '\nPeak memory, ours: %s KiB.\n' "$(peak "$bin/korva-bench-download" "$url" "$work/dl.ours" "$ca/ca.pem" "$size")" >>"$report"
rm -f "$work/dl.ours" "$work/dl.curl"

# ---------------------------------------------------------------------------------------------
# The whole install run as a user meets it, and the same steps done with the peer tools.
echo >>"$report"
echo "## Whole install run (the deflate-small package, three empty Plugins folders)" >>"$report"
pkg=$data/deflate-small.rbz
serve "$pkg"
sha=$(openssl dgst -sha256 -r "$pkg" | cut -d' ' -f1)
dirs="$work/p1 $work/p2 $work/p3"
clean="bash -c 'rm -rf $dirs $work/tmp $work/peer.rbz; mkdir -p $work/tmp'"
peer_run() {  # peer_run EXTRACT-COMMAND-WITH-{pkg}-AND-{dir}
  local cmd="curl -sS --fail --cacert $ca/ca.pem -o $work/peer.rbz $url"
  cmd+=" && echo '$sha  $work/peer.rbz' | sha256sum -c --quiet"
  local d
  for d in $dirs; do
    local one=${1//\{pkg\}/$work/peer.rbz}
    cmd+=" && mkdir -p $d && ${one//\{dir\}/$d}"
  done
  echo "bash -c \"$cmd\""
}
best=${fastest_peer[deflate-small]}
case $best in
  "bsdtar -xf") best_cmd="bsdtar -xf {pkg} -C {dir}" ;;
  "7zz x -y") best_cmd="7zz x -y -bd -o{dir} {pkg} >/dev/null" ;;
  *) best_cmd="unzip -o -q {pkg} -d {dir}" ;;
esac
if [ $smoke = 1 ]; then
  eval "$clean"
  "$bin/korva-bench-install" "$base" "$ca/ca.pem" "$work/tmp" $dirs >/dev/null
fi
measure install "$rounds" "$clean" \
  "ours=$bin/korva-bench-install $base $ca/ca.pem $work/tmp $dirs" \
  "curl + sha256sum + 3 × $best=$(peer_run "$best_cmd")" \
  "curl + sha256sum + 3 × unzip=$(peer_run "unzip -o -q {pkg} -d {dir}")"
table install ours "curl + sha256sum + 3 × $best" "curl + sha256sum + 3 × unzip"
eval "$clean"
printf '\nPeak memory, ours: %s KiB.\n' "$(peak "$bin/korva-bench-install" "$base" "$ca/ca.pem" "$work/tmp" $dirs)" >>"$report"

# The same over a previous installation in each folder (the same package, extracted by a peer and
# written to the disk before each round): our run puts each folder's new version in place by
# renames and deletes the old one; the peers write over the old files.
echo >>"$report"
echo "## Whole install run over a previous installation (the deflate-small package, three Plugins folders)" >>"$report"
rm -rf "$work/previous"
mkdir -p "$work/previous"
bsdtar -xf "$pkg" -C "$work/previous"
upgrade_clean="bash -c 'rm -rf $dirs $work/tmp $work/peer.rbz; mkdir -p $work/tmp; for d in $dirs; do cp -a $work/previous \$d; done; sync'"
if [ $smoke = 1 ]; then
  eval "$upgrade_clean"
  "$bin/korva-bench-install" "$base" "$ca/ca.pem" "$work/tmp" $dirs >/dev/null
fi
measure upgrade "$rounds" "$upgrade_clean" \
  "ours=$bin/korva-bench-install $base $ca/ca.pem $work/tmp $dirs" \
  "curl + sha256sum + 3 × $best=$(peer_run "$best_cmd")" \
  "curl + sha256sum + 3 × unzip=$(peer_run "unzip -o -q {pkg} -d {dir}")"
table upgrade ours "curl + sha256sum + 3 × $best" "curl + sha256sum + 3 × unzip"
eval "$clean"
rm -rf "$work/previous"

# ---------------------------------------------------------------------------------------------
if [ -n "$huge" ]; then
  echo >>"$report"
  echo "## Peak memory, $(($(stat -c %s "$data/huge.rbz") / 1048576)) MiB package against" \
       "$(($(stat -c %s "$data/deflate-large.rbz") / 1048576)) MiB (same entries, larger assets)" >>"$report"
  echo >>"$report"
  echo "| | 100 MiB | 1 GiB | growth |" >>"$report"
  echo "|---|---:|---:|---:|" >>"$report"
  rm -rf "$out"
  small=$(peak "$bin/korva-bench-extract" "$data/deflate-large.rbz" "$out")
  rm -rf "$out"
  large=$(peak "$bin/korva-bench-extract" "$data/huge.rbz" "$out")
  rm -rf "$out"
  echo "| extraction | $small KiB | $large KiB | $((large - small)) KiB |" >>"$report"
  serve "$data/deflate-large.rbz"
  eval "$clean"
  small=$(peak "$bin/korva-bench-install" "$base" "$ca/ca.pem" "$work/tmp" $dirs)
  serve "$data/huge.rbz"
  eval "$clean"
  large=$(peak "$bin/korva-bench-install" "$base" "$ca/ca.pem" "$work/tmp" $dirs)
  eval "$clean"
  echo "| whole install run | $small KiB | $large KiB | $((large - small)) KiB |" >>"$report"
fi

if [ $smoke = 1 ]; then
  echo "smoke run passed: $report"
else
  cp "$report" "$root/bench/RESULTS.md"
  cat "$report"
fi

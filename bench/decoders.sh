#!/usr/bin/env bash
# Decoding speed of our Deflate64 and PPMd decoders against 7-Zip's, on the same archives in the
# same run, and the peak memory of a PPMd package against its declared model size.
#
# Each package holds Korva.rb and a Korva folder of text (source-like words), base64 text and a
# little incompressible data. Ours is korva-bench-extract (install_rbz into a fresh folder);
# 7-Zip's is `7zz x`. hyperfine times both; /usr/bin/time -v gives peak resident memory, and the
# memory a package's entries take is its peak minus that of the same files stored uncompressed.
#
# Usage: bench/decoders.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

cmake --preset release >/dev/null
cmake --build build/release --target korva-bench-extract -j2 >/dev/null
ours=$PWD/build/release/bench/korva-bench-extract
work=$PWD/build/release/bench-decoders
rm -rf "$work"
mkdir -p "$work/src/Korva"

python3 - "$work/src" <<'PY'
import base64, random, sys
root = sys.argv[1]
random.seed(3)
words = ["module", "Korva", "def", "end", "require", "plugin", "SketchUp", "model", "entities",
         "face", "edge", "transform", "@layer", "=", "(", ")", "if", "else", "\n", "  "]
with open(f"{root}/Korva.rb", "w") as f:
    f.write("Sketchup.require 'Korva/main'\n")
for i in range(4):
    with open(f"{root}/Korva/code{i}.rb", "w") as f:
        f.write(" ".join(random.choice(words) for _ in range(700_000)))
with open(f"{root}/Korva/data.b64", "w") as f:
    f.write(base64.encodebytes(random.randbytes(3_000_000)).decode())
with open(f"{root}/Korva/noise.bin", "wb") as f:
    f.write(random.randbytes(500_000))
PY

make_package() {
  (cd "$work/src" && 7zz a -tzip -mm="$1" "$work/$2.zip" Korva.rb Korva >/dev/null)
}
make_package Copy stored
make_package Deflate64 deflate64
make_package PPMd ppmd-default
make_package PPMd:o=8:mem=16m ppmd-o8-16m
make_package PPMd:o=2:mem=1m ppmd-o2-1m
make_package PPMd:o=16:mem=64m ppmd-o16-64m
echo "input: $(du -sb "$work/src" | cut -f1) bytes in $(find "$work/src" -type f | wc -l) files"

# Peak resident memory in KiB of one extraction by our program.
peak_kib() {
  rm -rf "$work/out"
  /usr/bin/time -v -o "$work/time.log" "$ours" "$1" "$work/out" >/dev/null
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.log"
}

# The declared model size in MiB of a PPMd package's first PPMd entry.
declared_mib() {
  python3 - "$1" <<'PY'
import struct, sys
z = open(sys.argv[1], "rb").read()
at = 0
while z[at:at + 4] == b"PK\x03\x04":
    method, = struct.unpack_from("<H", z, at + 8)
    size, = struct.unpack_from("<I", z, at + 18)
    n, e = struct.unpack_from("<HH", z, at + 26)
    data = at + 30 + n + e
    if method == 98:
        v, = struct.unpack_from("<H", z, data)
        print(((v >> 4) & 0xFF) + 1)
        break
    at = data + size
PY
}

printf '%-16s %10s %10s %7s %8s\n' package ours_s 7zz_s ratio goal
for package in deflate64 ppmd-default ppmd-o8-16m ppmd-o2-1m ppmd-o16-64m; do
  zip="$work/$package.zip"
  hyperfine --runs "$runs" --warmup 1 --style none --export-json "$work/$package.json" \
    --prepare "rm -rf $work/out" \
    -n ours "$ours $zip $work/out" \
    -n 7zz "7zz x -y -bd -o$work/out $zip" >/dev/null
  read -r mine theirs < <(python3 -c '
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(r["ours"], r["7zz"])' "$work/$package.json")
  goal=$([ "$package" = deflate64 ] && echo 1.3 || echo 1.5)
  printf '%-16s %10.3f %10.3f %7.2f %8s\n' "$package" "$mine" "$theirs" \
    "$(python3 -c "print($mine / $theirs)")" "<= $goal"
done

base=$(peak_kib "$work/stored.zip")
echo
echo "peak memory (ours), KiB: stored package $base"
printf '%-16s %10s %12s %12s\n' package peak_kib over_stored limit_kib
for package in ppmd-default ppmd-o8-16m ppmd-o2-1m ppmd-o16-64m; do
  peak=$(peak_kib "$work/$package.zip")
  limit=$(( ($(declared_mib "$work/$package.zip") + 1) * 1024 ))
  printf '%-16s %10d %12d %12d\n' "$package" "$peak" $((peak - base)) "$limit"
done

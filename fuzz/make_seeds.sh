#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/<target>/ from small archives made by 7-Zip and by
# a few lines of Python, and from hand-written documents. Run again to regenerate them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d "${PWD}/seeds.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf corpus
mkdir -p corpus/{deflate64,ppmd,install,version_markers,release,release_trust}

python3 - "$work" <<'PY'
import os, random, sys
w = sys.argv[1]
random.seed(7)
words = ["module", "Korva", "def", "end", "require", "plugin", "SketchUp", "\n"]
os.makedirs(f"{w}/src/Korva", exist_ok=True)
open(f"{w}/src/Korva.rb", "w").write("Sketchup.require 'Korva/main'\n" + " ".join(random.choice(words) for _ in range(900)))
open(f"{w}/src/Korva/run.bin", "wb").write(b"a" * 70000 + b"b" * 3)
open(f"{w}/src/Korva/noise.bin", "wb").write(bytes(random.getrandbits(8) for _ in range(1500)))
block = bytes(random.getrandbits(8) for _ in range(3000))
open(f"{w}/src/Korva/far.bin", "wb").write(block + b"x" * 60000 + block)
open(f"{w}/src/Korva/empty.rb", "w").write("")
PY

# One archive per method; the single-entry ones also give the codecs their raw streams.
for method in Deflate64 PPMd:o=2:mem=1m PPMd:o=8:mem=2m PPMd:o=16:mem=1m Deflate LZMA BZip2 XZ Copy; do
  name=$(echo "$method" | tr ':=' '__')
  (cd "$work/src" && 7zz a -tzip -mm="$method" "$work/all-$name.zip" Korva.rb Korva >/dev/null)
  for file in Korva.rb Korva/run.bin Korva/noise.bin Korva/far.bin; do
    (cd "$work/src" && 7zz a -tzip -mm="$method" "$work/one-$name-$(basename "$file").zip" "$file" >/dev/null)
  done
done
# PPMd streams that outgrow 1 MiB of model memory early: the first 48 KB of one, as made (restart)
# and with the cut-off restoration method set in its parameters.
python3 - "$work/src/grow.txt" <<'PY'
import base64, random, sys
random.seed(5)
words = ["module", "Korva", "def", "end", "require", "plugin", "SketchUp", "\n"]
text = " ".join(random.choice(words) for _ in range(9000))[:60000]
open(sys.argv[1], "w").write(text + base64.encodebytes(random.randbytes(112000)).decode())
PY
(cd "$work/src" && 7zz a -tzip -mm=PPMd:o=16:mem=1m "$work/grow.zip" grow.txt >/dev/null)
cp "$work"/all-{Deflate64,PPMd_o_2_mem_1m,PPMd_o_16_mem_1m,Deflate,LZMA,XZ}.zip corpus/install/

python3 - "$work" <<'PY'
import glob, os, struct, sys, zlib
w = sys.argv[1]

def stream(path):
    z = open(path, "rb").read()
    method, = struct.unpack_from("<H", z, 8)
    size, = struct.unpack_from("<I", z, 18)
    n, e = struct.unpack_from("<HH", z, 26)
    return method, z[30 + n + e: 30 + n + e + size]

for path in sorted(glob.glob(f"{w}/one-*.zip")):
    method, data = stream(path)
    target = {9: "deflate64", 98: "ppmd"}.get(method)
    if target and len(data) < 40000:
        name = os.path.basename(path)[4:-4]
        # Two bytes of piece sizes first: whole pieces, and small ones.
        open(f"corpus/{target}/{name}", "wb").write(b"\x3f\x3f" + data)
        open(f"corpus/{target}/{name}-small-pieces", "wb").write(b"\x00\x01" + data)

method, data = stream(f"{w}/grow.zip")
data = data[:48000]
v = data[0] | data[1] << 8 | 1 << 12
open("corpus/ppmd/restart-after-memory-runs-out", "wb").write(b"\x3f\x3f" + data)
open("corpus/ppmd/cut-off-after-memory-runs-out", "wb").write(b"\x3f\x3f" + bytes([v & 0xFF, v >> 8]) + data[2:])

def put(v, n):
    return v.to_bytes(n, "little")

def raw_zip(entries, zip64=False, comment=b""):
    out, directory = b"", b""
    for name, data in entries:
        crc = zlib.crc32(data)
        offset = len(out)
        out += put(0x04034b50, 4) + put(20, 2) + put(0, 2) + put(0, 2) + put(0, 4) + put(crc, 4)
        out += put(len(data), 4) * 2 + put(len(name), 2) + put(0, 2) + name + data
        extra = put(1, 2) + put(8, 2) + put(offset, 8) if zip64 else b""
        directory += put(0x02014b50, 4) + put(0x031E, 2) + put(20, 2) + put(0, 2) + put(0, 2)
        directory += put(0, 4) + put(crc, 4) + put(len(data), 4) * 2 + put(len(name), 2)
        directory += put(len(extra), 2) + put(0, 2) * 3 + put(0o100644 << 16, 4)
        directory += put(0xFFFFFFFF if zip64 else offset, 4) + name + extra
    start = len(out)
    out += directory
    if zip64:
        end64 = len(out)
        out += put(0x06064b50, 4) + put(44, 8) + put(45, 2) * 2 + put(0, 4) * 2
        out += put(len(entries), 8) * 2 + put(len(directory), 8) + put(start, 8)
        out += put(0x07064b50, 4) + put(0, 4) + put(end64, 8) + put(1, 4)
        counts, size, offset = 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF
    else:
        counts, size, offset = len(entries), len(directory), start
    out += put(0x06054b50, 4) + put(0, 4) + put(counts, 2) * 2 + put(size, 4) + put(offset, 4)
    return out + put(len(comment), 2) + comment

base = [(b"Korva.rb", b"Sketchup.require 'Korva/main'\n"), (b"Korva/", b""),
        (b"Korva/main.rb", b"module Korva; end\n")]
seeds = {
    "zip64-end-record": raw_zip(base, zip64=True),
    "zip64-names-with-signatures": raw_zip(base + [(b"Korva/PK\x06\x06x", b"a"), (b"Korva/PK\x06\x07y", b"b")], zip64=True),
    "plain-name-like-locator": raw_zip(base + [(b"Korva/PK\x06\x07" + b"0123456789abcdef", b"c")]),
    "climbing-name": raw_zip(base + [(b"../evil.rb", b"x")]),
    "nul-in-name": raw_zip(base + [(b"Korva/a\x00b.rb", b"x")]),
    "comment-with-end-record": raw_zip(base, comment=b"PK\x05\x06" + b"\x00" * 18),
    "no-korva": raw_zip([(b"Other/x.rb", b"x")]),
    "empty-archive": raw_zip([]),
}
# Records that share a local header, and an end record counting fewer records than the directory.
def patched(z, at, value, n):
    return z[:at] + put(value, n) + z[at + n:]
sound = raw_zip(base)
end = len(sound) - 22
second = sound.index(b"PK\x01\x02", int.from_bytes(sound[end + 16:end + 20], "little") + 4)
seeds["records-sharing-a-header"] = patched(sound, second + 42, 0, 4)
seeds["short-count"] = patched(patched(sound, end + 8, 2, 2), end + 10, 2, 2)
for name, data in seeds.items():
    open(f"corpus/install/{name}.zip", "wb").write(data)
open("corpus/install/not-a-zip.txt", "wb").write(b"<html>not a package</html>\n")

manifests = {
    "plain": b'{"plugin_version": "2.1.0"}',
    "trimmed": '{"plugin_version": "\u3000 2.1.0\\t"}'.encode(),
    "escaped": b'{"plugin_version": "2.\\u0031.0\\ud83d\\ude00"}',
    "deep": b'{"a":' + b"[" * 400 + b"]" * 400 + b', "plugin_version": "1"}',
    "invalid-utf8": b'{"plugin_version": "1.\xff\xfe"}',
    "duplicate-keys": b'{"plugin_version": "1", "plugin_version": "2"}',
    "huge-number": b'{"plugin_version": 1e999999, "n": 123456789012345678901234567890}',
    "not-object": b'["plugin_version", "1"]',
    "trailing": b'{"plugin_version": "1"} x',
    "empty-version-entry-file": b"\x00# Korva\nmodule Korva\n  PLUGIN = Struct.new(:PLUGIN_VERSION, '3.0.1')\nend\n",
    "entry-file-empty-quotes": b"\x00:PLUGIN_VERSION, ''",
    "entry-file-no-closing-quote": b"\x00:PLUGIN_VERSION, '1.0",
    "both": b'{"plugin_version": "  "}\x00:PLUGIN_VERSION, \'4.0\'',
}
for name, data in manifests.items():
    open(f"corpus/version_markers/{name}", "wb").write(data)

good = b'{"success": true, "data": {"version": "2.0.0", "fileName": "korva.rbz", "size": 1024, "sha256": "' + b"AB" * 32 + b'", "downloadUrl": "https://cdn.example/k.rbz", "notes": "\xe4\xbf\xae\xe5\xa4\x8d"}}'
documents = {
    "good": b"\x00" + good,
    "deep": b"\x00" + b'{"success": true, "data": ' + b"[" * 300 + b"]" * 300 + b"}",
    "invalid-utf8": b"\x00" + good.replace(b"2.0.0", b"2.\xc0\xaf"),
    "duplicate-keys": b"\x00" + b'{"success": false, "success": true, "data": {"size": 1, "size": 2, "sha256": "' + b"a" * 64 + b'", "downloadUrl": "x"}}',
    "huge-numbers": b"\x00" + good.replace(b"1024", b"18446744073709551616"),
    "huge-exponent": b"\x00" + good.replace(b"1024", b"1e400"),
    "negative-size": b"\x00" + good.replace(b"1024", b"-5"),
    "rate-limited": b"\x04" + good,
    "message": b"\x05" + b'{"success": false, "message": "\xe7\xbb\xb4\xe6\x8a\xa4"}',
    "html": b"\x06<html>error</html>",
    "empty": b"\x07",
}
for name, data in documents.items():
    open(f"corpus/release/{name}", "wb").write(data)

signature = b"qXM2Yq3vZ2QmV1oQf0nN0bq0I9d6mDkL0j8y7F0fC0l5pXvF2rQk3Jd8Wm1Nn0Oo6Pp4Qq2Rr0Ss8Tt6Uu4VvAA=="
trust = {
    "header": b"\x00keyid=3f9a0c1d2e4b5a69, sig=" + signature,
    "header-reordered": b"\x00sig=" + signature + b",keyid=3f9a0c1d2e4b5a69",
    "header-extra": b"\x00keyid=3f9a0c1d2e4b5a69, sig=" + signature + b", alg=ed25519",
    "header-bad-base64": b"\x00keyid=3f9a0c1d2e4b5a69, sig=" + b"*" * 86 + b"==",
    "state": b"\x013f9a0c1d2e4b5a69 42\n0000000000000000 7\n",
    "state-cut": b"\x013f9a0c1d2e4b5a69 42",
    "state-huge": b"\x013f9a0c1d2e4b5a69 99999999999999999999999\n",
    "expires": b"\x022027-01-31T00:00:00Z",
    "expires-leap": b"\x022028-02-29T23:59:59Z",
    "expires-offset": b"\x022027-01-31T00:00:00+08:00",
    "expires-far": b"\x024054-01-31T00:00:00Z",
}
for name, data in trust.items():
    open(f"corpus/release_trust/{name}", "wb").write(data)
PY
ls corpus/* | head -80
du -sh corpus

#!/usr/bin/env bash
# Builds every fuzz target with clang-16, libFuzzer, ASan and UBSan, then fuzzes each in turn.
#
# Usage: fuzz/run.sh [SECONDS] [TARGET...]   (default 90 seconds in all, shared by the targets)
# New inputs go to build/fuzz/corpus/<target>; crashes, leaks and time-outs to
# build/fuzz/artifacts/<target>. Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-90}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(install deflate64 ppmd version_markers release release_trust)
fi

out=build/fuzz
mkdir -p "$out/obj"
cxx=clang++-16
# clang 16 supports what libstdc++ 12 checks for before it offers std::expected, but reports an
# older value of __cpp_concepts. A warning fails the build, as in the CMake presets.
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined -Werror -g -O1
       -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -DKORVA_HAVE_ISAL=1 -Isrc -Ifuzz -Itools/release-server -Itools $(pkg-config --cflags cpp-httplib))
libs=(-lisal -lzstd -llzma -lbz2 -lz -lcurl -lssl -lcrypto $(pkg-config --libs cpp-httplib) -lpthread)

if [ ! -f "$out/dev-ca/server.pem" ]; then
  bash cmake/make-dev-ca.sh "$out/dev-ca" >/dev/null
fi

# The engine's sources without the GUI, plus what the build generates for them (the words
# module's characters, the lower-case tables): the debug build must have run first.
generated=build/default/generated
for file in words_source.cpp lower_case_table.cpp; do
  if [ ! -f "$generated/$file" ]; then
    echo "fuzz/run.sh: $generated/$file is missing; build the default preset first" >&2
    exit 2
  fi
done
engine_sources=$(find src/base src/words src/zip src/net src/install src/detect -name '*.cpp' | sort)
engine_sources+=" $generated/words_source.cpp $generated/lower_case_table.cpp"
declare -A needs=(
  [install]=""
  [deflate64]=""
  [ppmd]=""
  [version_markers]=""
  [release]=""
  [release_trust]=""
)

# Compiles one source into an object unless the object is newer.
object() {
  local src=$1 obj="$out/obj/$(echo "$1" | tr '/' '_').o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find src fuzz -name '*.hpp' -newer "$obj" | head -n 1)" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -DKORVA_DEV_CA_DIR="\"$PWD/$out/dev-ca\"" \
      -c "$src" -o "$obj"
  fi
  echo "$obj"
}

for target in "${targets[@]}"; do
  objects=()
  for src in $engine_sources ${needs[$target]}; do objects+=("$(object "$src")"); done
  objects+=("$(object "fuzz/fuzz_$target.cpp")")
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "${libs[@]}" -o "$out/fuzz_$target"
done

per_target=$((total / ${#targets[@]}))
[ "$per_target" -ge 1 ] || per_target=1
found=0
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
  log="$out/fuzz_$target.log"
  set +e
  (cd "$out" && "./fuzz_$target" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=320 -print_final_stats=1 -artifact_prefix="artifacts/$target/" \
    "corpus/$target" "../../fuzz/corpus/$target") >"$log" 2>&1
  status=$?
  set -e
  # The last status line carries the coverage reached.
  summary=$(grep -E '#[0-9]+.*(cov|DONE)' "$log" | tail -n 1)
  echo "$target (${per_target}s, exit $status): $summary"
  if [ $status -ne 0 ]; then
    found=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 5
  fi
done
exit $found

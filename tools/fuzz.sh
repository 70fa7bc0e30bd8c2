#!/bin/sh
# Builds the fuzz targets tests/fuzz/fuzz_*.cpp with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs one of them.
#   tools/fuzz.sh                      build every target into build-fuzz/
#   tools/fuzz.sh NAME [SECONDS]       build, then run fuzz_NAME (or fuzz_NAME_reader) for SECONDS (default 60)
# Needs clang and its runtime (Debian packages clang, libclang-rt-14-dev or
# the llvm runtime that ships with clang-14).  Crashes land in
# build-fuzz/NAME-artifacts/; each fixed one becomes a regression case.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
srcs=$(ls "$root"/io/*.cpp "$root"/crystal/*.cpp "$root"/measured/*.cpp "$root"/calc/*.cpp "$root"/plot/*.cpp \
         "$root"/driver/*.cpp | grep -v -E '/driver/(map_)?main.cpp$')
# The project's sources once, as objects shared by every target.
objs=""
for s in $srcs; do
  o="$out/$(echo "$s" | sed "s|$root/||; s|/|_|g; s|\.cpp$|.o|")"
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ]; then
    clang++ $(echo "$flags" | sed 's/fuzzer,/fuzzer-no-link,/') -c "$s" -o "$o"
  fi
  objs="$objs $o"
done
for t in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -f "$t" ] || continue
  name=$(basename "$t" .cpp)
  clang++ $flags "$t" $objs -o "$out/$name"
done
if [ $# -ge 1 ]; then
  name="fuzz_$1"
  [ -x "$out/$name" ] || name="fuzz_$1_reader"
  secs=${2:-60}
  mkdir -p "$out/$1-corpus" "$out/$1-artifacts"
  seeds="$root/tests/fuzz/$1-seeds"
  [ -d "$seeds" ] || seeds=""
  # Tokens of the input format: job.dict for whole jobs, scan.dict for readers.
  dict="$root/tests/fuzz/$1.dict"
  [ -f "$dict" ] || dict="$root/tests/fuzz/scan.dict"
  "$out/$name" -max_total_time="$secs" -dict="$dict" -artifact_prefix="$out/$1-artifacts/" "$out/$1-corpus" $seeds
fi

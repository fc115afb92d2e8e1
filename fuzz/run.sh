#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 20).
#   fuzz/run.sh [SECONDS] [TARGET...]
# Corpus: fuzz/corpus/TARGET/ (kept between runs, not in git), plus the seed
# folders named in fuzz/seeds/TARGET and the saved regressions. Any crash,
# leak, timeout or memory blow-up makes the script exit non-zero; the input
# is kept as build-fuzz/artifacts/TARGET-*.
set -uo pipefail

seconds=${1:-20}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_dir=$root/fuzz
build=${VELMORA_FUZZ_BUILD:-$root/build-fuzz}
testdata=${VELMORA_TESTDATA:-$root/../shared/testdata}
regressions=$root/tests/data/regressions
export CC=${CC:-clang-14}
export CXX=${CXX:-clang++-14}

all_targets=(fuzz_load_any fuzz_png fuzz_bmp fuzz_gif fuzz_jpeg
  fuzz_ico_container fuzz_ico_reader fuzz_header_info fuzz_svg fuzz_webp fuzz_inflate)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

mkdir -p "$build/artifacts" "$build/logs" "$build/dict"
cmake -S "$fuzz_dir" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
build_targets=()
for target in "${targets[@]}"; do build_targets+=("$target" "${target}_replay"); done
cmake --build "$build" -j2 --target "${build_targets[@]}" || exit 1

dictionary_for() {
  case $1 in
    fuzz_png) echo png ;;
    fuzz_bmp) echo bmp ;;
    fuzz_gif) echo gif ;;
    fuzz_jpeg) echo jpeg ;;
    fuzz_ico_container | fuzz_ico_reader) echo ico bmp ;;
    fuzz_header_info) echo png bmp ;;
    fuzz_svg) echo svg ;;
    fuzz_webp) echo webp ;;
    fuzz_inflate) echo png ;;
    *) echo png bmp gif jpeg ico ;;
  esac
}

failed=()

# Every test image, whole (the fuzzing below cuts inputs at 64 KiB), once
# through the complete load path under the sanitizers.
if [[ " ${targets[*]} " == *" fuzz_load_any "* ]] && [ -d "$testdata" ]; then
  echo "== test images through fuzz_load_any_replay"
  if ! "$build/fuzz_load_any_replay" "$testdata" >"$build/logs/testdata.log" 2>&1; then
    failed+=(testdata)
    grep -E 'ERROR|SUMMARY|unexpected exception|running' "$build/logs/testdata.log" | tail -20
  fi
  tail -1 "$build/logs/testdata.log"
fi
for target in "${targets[@]}"; do
  corpus=$fuzz_dir/corpus/$target
  mkdir -p "$corpus"
  inputs=("$corpus")
  if [ -f "$fuzz_dir/seeds/$target" ]; then
    while read -r folder; do
      [ -n "$folder" ] && [ -d "$testdata/$folder" ] && inputs+=("$testdata/$folder")
      [ -n "$folder" ] && [ -d "$root/tests/data/$folder" ] && inputs+=("$root/tests/data/$folder")
    done <"$fuzz_dir/seeds/$target"
  fi
  [ -d "$regressions/$target" ] && inputs+=("$regressions/$target")

  dict=$build/dict/$target.dict
  : >"$dict"
  for name in $(dictionary_for "$target"); do cat "$fuzz_dir/dict/$name.dict" >>"$dict"; done

  log=$build/logs/$target.log
  echo "== $target: ${seconds}s"
  "$build/$target" "${inputs[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=128 \
    -max_len=65536 -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  echo "   exit $status, ${runs:-?} executions, corpus $(find "$corpus" -type f | wc -l) files"
  if [ $status -ne 0 ]; then
    failed+=("$target")
    grep -E 'ERROR|SUMMARY|unexpected exception|Test unit written' "$log" | head -20
    echo "   full log: $log"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s without a finding"

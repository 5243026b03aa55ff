#!/usr/bin/env bash
# Times travlok's conversions side by side with objcopy, srec_cat and the copy floor at four image
# sizes, measures the peak memory of each, checks the outputs and prints a table with the goals.
#
#   bench/compare.sh [path/to/travlok]
#
# Images: examples/blink.s19 (286 bytes), then the first 64 KiB and 1 MiB of GCC's cc1plus and
# the whole of it (about 35 MB), as S-record files made by objcopy at load address 0x40000 and as
# binary image files made from them by travlok. The copy floor of a conversion is
# `cat source > /dev/null; cp` of a file of the output's size: reading the source and writing the
# output with no work in between.
#
# Environment:
#   RUNS        timed runs per command at the three small sizes (default 20); the large size
#               gets RUNS / 4, at least 3
#   SIZES       which sizes to run (default "286 64K 1M 35M")
#   SOURCE_IMAGE the large image (default cc1plus of GCC 12)
#   MACHINERY=1 also builds travlok without each optional piece of machinery and times each
#               build against the normal one at 286 bytes, 1 MiB and 35 MB (interleaved); see VARIANTS
#   VARIANTS    the builds for MACHINERY=1, "name=cmake arguments" separated by ';' (default: each
#               of no-simd, no-read-ahead, no-huge-pages, no-writeback-hints by its TRAVLOK_NO_*
#               macro, and shared-runtime by -DTRAVLOK_STATIC_RUNTIME=OFF)
#   BACK_TO_BACK=1 runs the conversions below 35 MB without a sync before each run
#   KEEP=1      keeps the temporary folder (under TMPDIR)
#
# Without an argument the release build is used, and built if missing.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
source_image=${SOURCE_IMAGE:-/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus}
runs=${RUNS:-20}
large_runs=$((runs / 4 > 3 ? runs / 4 : 3))
sizes=${SIZES:-"286 64K 1M 35M"}
default_variants="no-simd=-DCMAKE_CXX_FLAGS=-DTRAVLOK_NO_SIMD"
default_variants+=";no-read-ahead=-DCMAKE_CXX_FLAGS=-DTRAVLOK_NO_READ_AHEAD"
default_variants+=";no-huge-pages=-DCMAKE_CXX_FLAGS=-DTRAVLOK_NO_HUGE_PAGES"
default_variants+=";no-writeback-hints=-DCMAKE_CXX_FLAGS=-DTRAVLOK_NO_WRITEBACK_HINTS"
default_variants+=";shared-runtime=-DTRAVLOK_STATIC_RUNTIME=OFF"
variants=${VARIANTS:-$default_variants}
load_address=0x40000

die() {
  echo "compare.sh: $*" >&2
  exit 1
}

# --- tools -------------------------------------------------------------------------------------
need=()
command -v hyperfine >/dev/null 2>&1 || need+=(hyperfine)
command -v srec_cat >/dev/null 2>&1 || need+=(srecord)
command -v objcopy >/dev/null 2>&1 || need+=(binutils)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    die "missing tools; install: apt-get install ${need[*]}"
  fi
fi
[ -r "$source_image" ] || die "no source image at $source_image (set SOURCE_IMAGE)"

if [ $# -ge 1 ]; then
  travlok=$(realpath "$1")
else
  travlok="$repo/build/release/src/travlok"
  if [ ! -x "$travlok" ]; then
    (cd "$repo" && cmake --preset release >/dev/null &&
      cmake --build --preset release --target travlok >/dev/null) || die "building travlok failed"
  fi
fi
[ -x "$travlok" ] || die "no travlok executable at $travlok"

work=$(mktemp -d "${TMPDIR:-/tmp}/travlok-bench.XXXXXX")
cleanup() { if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
cd "$work"

# --- data --------------------------------------------------------------------------------------
# <size>.raw: the image bytes; <size>.s19: objcopy's S-record file; <size>.bin: travlok's binary
# image file; floor_<size>_{bin,s19}: files of the size of each conversion's output.
echo "Preparing data in $work"
for size in $sizes; do
  case $size in
    286) objcopy -I srec -O binary "$repo/examples/blink.s19" 286.raw
         cp "$repo/examples/blink.s19" 286.s19 ;;
    64K) head -c 65536 "$source_image" >64K.raw ;;
    1M) head -c 1048576 "$source_image" >1M.raw ;;
    35M) cp "$source_image" 35M.raw ;;
    *) die "unknown size $size" ;;
  esac
  [ -e "$size.s19" ] ||
    objcopy -I binary -O srec --srec-forceS3 --change-addresses "$load_address" "$size.raw" "$size.s19"
  "$travlok" "$size.s19" "$size.bin" >/dev/null || die "travlok $size.s19 $size.bin failed"
  head -c "$(stat -c %s "$size.bin")" /dev/zero >"floor_${size}_bin"
  head -c "$(stat -c %s "$size.s19")" /dev/zero >"floor_${size}_s19"
done
image_load_address() { # the load address objcopy needs to write the same S-record file
  if [ "$1" = 286 ]; then
    local line
    line=$(sed -n 2p 286.s19)
    echo "0x${line:4:$((2 * (${line:1:1} + 1)))}"
  else
    echo $load_address
  fi
}

# The commands of one size, named <tool>_<direction>_<size>.
declare -A cmd
add_commands() {
  local s=$1 address
  address=$(image_load_address "$s")
  cmd[travlok_s2b_$s]="$travlok $s.s19 out_travlok_$s.bin"
  cmd[objcopy_s2b_$s]="objcopy -I srec -O binary $s.s19 out_objcopy_$s.raw"
  cmd[srec_cat_s2b_$s]="srec_cat $s.s19 -offset -$address -o out_srec_cat_$s.raw -binary"
  cmd[floor_s2b_$s]="bash -c 'cat $s.s19 >/dev/null; cp floor_${s}_bin out_floor_$s.bin'"
  cmd[travlok_b2s_$s]="$travlok $s.bin out_travlok_$s.s19"
  cmd[objcopy_b2s_$s]="objcopy -I binary -O srec --srec-forceS3 --change-addresses $address $s.raw out_objcopy_$s.s19"
  cmd[srec_cat_b2s_$s]="srec_cat $s.raw -binary -offset $address -o out_srec_cat_$s.s19 -Motorola -address-length=4"
  cmd[floor_b2s_$s]="bash -c 'cat $s.bin >/dev/null; cp floor_${s}_s19 out_floor_$s.s19'"
  cmd[travlok_cb_$s]="$travlok -cb $s.bin out_travlok_cb_$s.bin"
  cmd[floor_cb_$s]="bash -c 'cat $s.bin >/dev/null; cp floor_${s}_bin out_floor_cb_$s.bin'"
}

# --- timings -----------------------------------------------------------------------------------
# One hyperfine call per size and direction; medians go to times.csv as "name,median,mean,sd".
: >times.csv
# Every run starts after sync: the write-back of one run's output must not land on the next run.
# Conversions in use are seconds apart; back to back, each run would also wait for the disk
# writes of the one before, which the file system starts when a file is replaced by a rename
# (ext4) and not when it is unlinked and created anew (objcopy). BACK_TO_BACK=1 times them so,
# except at 35 MB.
prepare_of() {
  if [ "$1" = 35M ] || [ "${BACK_TO_BACK:-0}" != 1 ]; then echo --prepare sync; fi
}
time_group() {
  local size=$1 n=$runs
  shift
  [ "$size" = 35M ] && n=$large_runs
  local prepare
  read -ra prepare <<<"$(prepare_of "$size")"
  local args=()
  for name in "$@"; do args+=(-n "$name" "${cmd[$name]}"); done
  hyperfine -N --style none --warmup 3 "${prepare[@]}" --runs "$n" --export-csv group.csv "${args[@]}" \
    >/dev/null 2>>hyperfine.log || { cat hyperfine.log >&2; die "hyperfine failed for $*"; }
  awk -F, 'NR > 1 {print $1 "," $4 "," $2 "," $3}' group.csv >>times.csv
}

declare -A peak_kib
for size in $sizes; do
  add_commands "$size"
  echo "timing $size"
  for direction in s2b b2s; do
    time_group "$size" {travlok,objcopy,srec_cat,floor}_${direction}_$size
  done
  time_group "$size" travlok_cb_$size floor_cb_$size
  for name in {travlok,objcopy,srec_cat}_{s2b,b2s}_$size travlok_cb_$size; do
    # shellcheck disable=SC2086  # the command is meant to be split
    /usr/bin/time -f %M -o memory.txt ${cmd[$name]} >/dev/null || die "$name failed"
    peak_kib[$name]=$(tail -n 1 memory.txt)
  done
done

# --- results agree -----------------------------------------------------------------------------
checks=ok
check() { cmp -s "$1" "$2" || { checks=FAILED; echo "MISMATCH: $1 differs from $2" >&2; }; }
for s in $sizes; do
  check "out_objcopy_$s.raw" "$s.raw"
  check "out_srec_cat_$s.raw" "$s.raw"
  check "out_travlok_$s.bin" "$s.bin"
  objcopy -I srec -O binary "out_travlok_$s.s19" "back_$s.raw" && check "back_$s.raw" "$s.raw"
  # The -cb output converted plainly gives the same S-record file as the plain conversion.
  "$travlok" "out_travlok_cb_$s.bin" "back_cb_$s.s19" >/dev/null &&
    check "back_cb_$s.s19" "out_travlok_$s.s19"
done

# --- table -------------------------------------------------------------------------------------
median_of() { awk -F, -v n="$1" '$1 == n {print $2 * 1000}' times.csv; }
ms() { awk -v v="$1" 'BEGIN {printf(v < 10 ? "%.2f" : (v < 100 ? "%.1f" : "%.0f"), v)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

echo
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo);" \
  "files in $(df --output=fstype "$work" | tail -n 1) ($work); $(date -u '+%Y-%m-%d %H:%M UTC')"
if [ "${BACK_TO_BACK:-0}" = 1 ]; then after="back to back, at 35 MB each after sync"; else after="each after sync"; fi
echo "Whole-process wall time, median of $runs runs ($large_runs at 35 MB), $after, after 3 warm-ups;"
echo "objcopy/travlok: how many times faster travlok is; travlok/floor: travlok's time over the copy floor's."
echo
echo "| size | conversion | travlok | objcopy | srec_cat | copy floor | objcopy/travlok | travlok/floor | peak travlok | peak objcopy |"
echo "|---|---|---|---|---|---|---|---|---|---|"
declare -A speedup floor_ratio
for s in $sizes; do
  for d in s2b b2s cb; do
    t=$(median_of "travlok_${d}_$s")
    f=$(median_of "floor_${d}_$s")
    floor_ratio[${d}_$s]=$(ratio "$t" "$f")
    if [ "$d" = cb ]; then
      label="binary -> -cb"
      o="" c="" speedup[${d}_$s]="" po=""
    else
      [ "$d" = s2b ] && label="S-record -> binary" || label="binary -> S-record"
      o=$(median_of "objcopy_${d}_$s")
      c=$(median_of "srec_cat_${d}_$s")
      speedup[${d}_$s]=$(ratio "$o" "$t")
      po="$(mib "${peak_kib[objcopy_${d}_$s]}") MiB"
      o="$(ms "$o") ms" c="$(ms "$c") ms"
    fi
    echo "| $s | $label | $(ms "$t") ms | $o | $c | $(ms "$f") ms | ${speedup[${d}_$s]} | ${floor_ratio[${d}_$s]} |" \
      "$(mib "${peak_kib[travlok_${d}_$s]}") MiB | $po |"
  done
done

# --- goals -------------------------------------------------------------------------------------
goal() { # text, condition (awk expression)
  if awk "BEGIN {exit !($2)}"; then echo "met:     $1"; else echo "NOT met: $1"; fi
}
echo
echo "Goals:"
has() { [[ " $sizes " == *" $1 "* ]]; }
if has 286; then
  goal "286 bytes, S-record -> binary no slower than objcopy (${speedup[s2b_286]}x)" "${speedup[s2b_286]} >= 1"
  goal "286 bytes, binary -> S-record no slower than objcopy (${speedup[b2s_286]}x)" "${speedup[b2s_286]} >= 1"
fi
if has 1M; then
  goal "1 MiB, S-record -> binary at least 3x faster than objcopy (${speedup[s2b_1M]}x)" "${speedup[s2b_1M]} >= 3"
  goal "1 MiB, binary -> S-record at least 3x faster than objcopy (${speedup[b2s_1M]}x)" "${speedup[b2s_1M]} >= 3"
fi
if has 35M; then
  goal "35 MB, S-record -> binary at least 8x faster than objcopy (${speedup[s2b_35M]}x)" "${speedup[s2b_35M]} >= 8"
  goal "35 MB, S-record -> binary within 1.3x of the copy floor (${floor_ratio[s2b_35M]}x)" "${floor_ratio[s2b_35M]} <= 1.3"
  goal "35 MB, binary -> S-record within 1.3x of the copy floor (${floor_ratio[b2s_35M]}x)" "${floor_ratio[b2s_35M]} <= 1.3"
fi
for s in $sizes; do
  limit=$(($(stat -c %s "$s.raw") / 1024 + 16 * 1024))
  for name in travlok_s2b_$s travlok_b2s_$s travlok_cb_$s; do
    goal "$name peak memory $(mib "${peak_kib[$name]}") MiB within the image size + 16 MiB" "${peak_kib[$name]} <= $limit"
  done
done
echo "Outputs agree: $checks"

# --- machinery on and off ----------------------------------------------------------------------
if [ "${MACHINERY:-0}" = 1 ]; then
  echo
  echo "Machinery: the normal build against builds without one piece each, at 286 bytes, 1 MiB and 35 MB,"
  echo "all builds in one hyperfine call per case, repeated in 3 rounds (median ms per round)."
  declare -A build_of=([normal]="$travlok")
  names=(normal)
  IFS=';' read -ra variant_list <<<"$variants"
  for variant in "${variant_list[@]}"; do
    name=${variant%%=*}
    dir="$repo/build/compare-$name"
    # shellcheck disable=SC2086  # the arguments are meant to be split
    cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRAVLOK_BUILD_TESTS=OFF \
      -DTRAVLOK_BUILD_BENCHMARKS=OFF ${variant#*=} >/dev/null &&
      cmake --build "$dir" --target travlok >/dev/null || die "building $name failed"
    build_of[$name]="$dir/src/travlok"
    names+=("$name")
  done
  for s in 286 1M 35M; do
    has "$s" || continue
    for d in s2b b2s; do
      [ "$d" = s2b ] && input="$s.s19" output=bin || input="$s.bin" output=s19
      n=$runs
      [ "$s" = 35M ] && n=$large_runs
      read -ra prepare <<<"$(prepare_of "$s")"
      declare -A rounds=()
      for round in 1 2 3; do
        args=()
        for name in "${names[@]}"; do args+=(-n "$name" "${build_of[$name]} $input m_$name.$output"); done
        hyperfine -N --style none --warmup 3 "${prepare[@]}" --runs "$n" --export-csv group.csv \
          "${args[@]}" >/dev/null 2>>hyperfine.log || { cat hyperfine.log >&2; die "hyperfine failed"; }
        for name in "${names[@]}"; do
          rounds[$name]+=" $(awk -F, -v n="$name" 'NR > 1 && $1 == n {printf "%.1f", $4 * 1000}' group.csv)"
        done
      done
      for name in "${names[@]}"; do
        cmp -s "m_$name.$output" "m_normal.$output" || { checks=FAILED; echo "MISMATCH: $name" >&2; }
        printf '%-4s %s %-16s%s\n' "$s" "$d" "$name" "${rounds[$name]}"
      done
    done
  done
  echo "Outputs agree: $checks"
fi
[ "$checks" = ok ]

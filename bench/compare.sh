#!/usr/bin/env bash
# Times travlok's conversions side by side with objcopy (and srec_cat for reference) on a real
# image, measures the peak memory of each, and prints a table.
#
#   bench/compare.sh [path/to/travlok]
#
# The image is GCC's cc1plus (about 35 MB) at load address 0x40000: objcopy makes an S-record
# file of it, travlok turns that into a binary image file. Everything is written under a fresh
# temporary folder, removed at the end (KEEP=1 keeps it). RUNS sets the number of timed runs per
# command (default 5). Without an argument the release build is used, and built if missing.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
source_image=${SOURCE_IMAGE:-/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus}
runs=${RUNS:-5}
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
echo "Preparing data in $work"
cp "$source_image" image.raw
objcopy -I binary -O srec --srec-forceS3 --change-addresses "$load_address" image.raw image.s19
"$travlok" image.s19 image.bin >travlok.log || { cat travlok.log; die "travlok image.s19 image.bin failed"; }
image_bytes=$(stat -c %s image.raw)

# Every command, named. Each writes its own output file, so they can be checked afterwards.
declare -A cmd
cmd[travlok_s2b]="$travlok image.s19 out_travlok.bin"
cmd[objcopy_s2b]="objcopy -I srec -O binary image.s19 out_objcopy.raw"
cmd[srec_cat_s2b]="srec_cat image.s19 -offset -$load_address -o out_srec_cat.raw -binary"
cmd[travlok_b2s]="$travlok image.bin out_travlok.s19"
cmd[objcopy_b2s]="objcopy -I binary -O srec --srec-forceS3 --change-addresses $load_address image.raw out_objcopy.s19"
cmd[srec_cat_b2s]="srec_cat image.raw -binary -offset $load_address -o out_srec_cat.s19 -Motorola -address-length=4"
cmd[travlok_cs]="$travlok -cs image.bin out_cs.s19"
cmd[travlok_cb]="$travlok -cb image.bin out_cb.bin"
cmd[travlok_x2b]="$travlok out_cs.s19 out_x2b.bin"
cmd[travlok_cb2s]="$travlok out_cb.bin out_cb2s.s19"

# --- timings -----------------------------------------------------------------------------------
# Runs one group side by side in a single hyperfine call; the CSV goes to times_<group>.csv.
time_group() {
  local group=$1
  shift
  local args=()
  for name in "$@"; do args+=(-n "$name" "${cmd[$name]}"); done
  echo
  echo "== $group"
  # sync before each run: the write-back of one run's output must not land on the next run.
  hyperfine --style basic --warmup 1 --prepare sync --runs "$runs" --export-csv "times_$group.csv" "${args[@]}"
}

# The compressed files are needed before their plain conversions are timed.
eval "${cmd[travlok_cs]}" >/dev/null
eval "${cmd[travlok_cb]}" >/dev/null

time_group srec_to_binary travlok_s2b objcopy_s2b srec_cat_s2b
time_group binary_to_srec travlok_b2s objcopy_b2s srec_cat_b2s
time_group compressed travlok_cs travlok_cb travlok_x2b travlok_cb2s

# --- peak memory -------------------------------------------------------------------------------
declare -A peak_kib
for name in "${!cmd[@]}"; do
  /usr/bin/time -v -o "memory_$name.txt" bash -c "${cmd[$name]} >/dev/null" ||
    die "$name failed"
  peak_kib[$name]=$(awk -F': ' '/Maximum resident set size/ {print $2}' "memory_$name.txt")
done

# --- results agree -----------------------------------------------------------------------------
checks=ok
check() { cmp -s "$1" "$2" || { checks=FAILED; echo "MISMATCH: $1 differs from $2" >&2; }; }
check out_objcopy.raw image.raw
check out_srec_cat.raw image.raw
check out_travlok.bin image.bin
objcopy -I srec -O binary out_travlok.s19 back_travlok.raw && check back_travlok.raw image.raw
check out_x2b.bin image.bin          # -cs output converted plainly gives the image back
check out_cb2s.s19 out_travlok.s19  # -cb output converted plainly equals the plain conversion

# --- table -------------------------------------------------------------------------------------
mean_of() { awk -F, -v n="$2" 'NR > 1 && $1 == n {print $2}' "times_$1.csv"; }
sd_of() { awk -F, -v n="$2" 'NR > 1 && $1 == n {print $3}' "times_$1.csv"; }

row() {  # group name label reference
  local mean sd ratio=""
  mean=$(mean_of "$1" "$2")
  sd=$(sd_of "$1" "$2")
  if [ -n "${4:-}" ]; then
    ratio=$(awk -v a="$(mean_of "$1" "$4")" -v b="$mean" 'BEGIN {printf "%.1fx", a / b}')
  fi
  awk -v l="$3" -v m="$mean" -v s="$sd" -v r="$ratio" -v k="${peak_kib[$2]}" \
    'BEGIN {printf "| %-38s | %7.3f s ± %5.3f | %10s | %9.1f MiB |\n", l, m, s, r, k / 1024}'
}

echo
echo "Image: $source_image, $image_bytes bytes ($(awk -v b="$image_bytes" 'BEGIN {printf "%.1f", b / 1048576}') MiB)," \
  "S-record file $(stat -c %s image.s19) bytes, binary image file $(stat -c %s image.bin) bytes"
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo); $(date -u +%Y-%m-%d)"
echo "Timings: hyperfine, mean of $runs runs after 1 warm-up; speed-up = objcopy's time / this time"
echo
echo "| command                                | time (mean ± σ)   | vs objcopy |   peak memory |"
echo "|----------------------------------------|-------------------|------------|---------------|"
row srec_to_binary travlok_s2b "travlok S-record -> binary image" objcopy_s2b
row srec_to_binary objcopy_s2b "objcopy S-record -> binary" objcopy_s2b
row srec_to_binary srec_cat_s2b "srec_cat S-record -> binary" objcopy_s2b
row binary_to_srec travlok_b2s "travlok binary image -> S-record" objcopy_b2s
row binary_to_srec objcopy_b2s "objcopy binary -> S-record" objcopy_b2s
row binary_to_srec srec_cat_b2s "srec_cat binary -> S-record" objcopy_b2s
row compressed travlok_cs "travlok -cs binary image" ""
row compressed travlok_cb "travlok -cb binary image" ""
row compressed travlok_x2b "travlok compressed S-record -> binary" ""
row compressed travlok_cb2s "travlok compressed binary -> S-record" ""
echo
echo "Compressed sizes: -cs $(stat -c %s out_cs.s19) bytes, -cb $(stat -c %s out_cb.bin) bytes"
limit_kib=$(((image_bytes + 16 * 1048576) / 1024))
for name in travlok_s2b travlok_b2s; do
  verdict="within"
  [ "${peak_kib[$name]}" -le "$limit_kib" ] || verdict="ABOVE"
  echo "$name peak memory $verdict the image size + 16 MiB ($((limit_kib / 1024)) MiB)"
done
echo "Outputs agree: $checks"
[ "$checks" = ok ]

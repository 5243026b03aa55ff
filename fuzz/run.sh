#!/usr/bin/env bash
# Runs fuzz targets for a while each, starting from the committed corpus.
# Usage: fuzz/run.sh SECONDS [TARGET...]   (targets default to all; build with the fuzz preset first)
# New corpus entries go to a scratch folder, not into the repository; crashes are left in the
# scratch folder as crash-* files and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?seconds}
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^#' fuzz/targets.txt)
fi
scratch=${FUZZ_SCRATCH:-$(mktemp -d -t travlok-fuzz.XXXXXX)}
status=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  echo "== fuzz_$target for ${seconds}s (scratch: $scratch/$target)"
  if ! (cd "$scratch/$target" &&
        "$OLDPWD/build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
          -timeout=10 -print_final_stats=1 "$scratch/$target" "$OLDPWD/fuzz/corpus/$target" \
          2>"$scratch/$target.log"); then
    status=1
    echo "fuzz_$target FAILED; see $scratch/$target.log"
    tail -n 40 "$scratch/$target.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|cov:" "$scratch/$target.log" | tail -n 3
done
exit $status

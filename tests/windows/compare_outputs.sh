#!/usr/bin/env bash
# Shows that the Windows executable, run under Wine, writes the same bytes as the Linux build:
# - every command on each shipped example (examples/), run by both executables in folders of
#   their own, all resulting files and the printed text compared;
# - every command-level case (tests/cli/cases), run by both builds' cli_tests with
#   TRAVLOK_CASE_OUTPUTS set, which keeps each case's folder and output; the two trees compared.
#
# Usage: tests/windows/compare_outputs.sh <Linux build folder> <Windows build folder>
# Wine must be usable (WINEPREFIX, WINEDEBUG as the caller wants; start `wineserver -p` first
# to keep each run quick).
set -euo pipefail
cd "$(dirname "$0")/../.."

linux_build=$(realpath "$1")
windows_build=$(realpath "$2")
linux_tool=$linux_build/src/travlok
windows_tool=$windows_build/src/travlok.exe
for file in "$linux_tool" "$windows_tool" "$linux_build/tests/cli/cli_tests" \
            "$windows_build/tests/cli/cli_tests.exe"; do
  [ -f "$file" ] || { echo "missing: $file" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs each command line of `commands` in a fresh copy of examples/ below the folder $1, with the
# words after it starting the tool; keeps what it printed and its exit status beside the files.
run_examples() {
  local folder=$1
  shift
  local index=0 command status
  for command in "${commands[@]}"; do
    index=$((index + 1))
    mkdir -p "$folder/$index"
    cp examples/blink.s19 examples/blink.bin "$folder/$index"/
    status=0
    # shellcheck disable=SC2086  # the words of the command line
    (cd "$folder/$index" && "$@" $command >"../$index.stdout" 2>>"$scratch/stderr.log" \
      </dev/null) || status=$?
    echo "$status" >"$folder/$index.status"
  done
}

commands=(
  "blink.s19 out.bin"
  "blink.bin out.s19"
  "-cs blink.s19 out.s19"
  "-cs blink.bin out.s19"
  "-cb blink.s19 out.bin"
  "-cb blink.bin out.bin"
  "-v blink.s19"
  "-v blink.bin"
  "-i blink.s19 renamed"
  "-i blink.bin renamed"
  "-xs blink.s19 blink.bin out.s19"
  "-xb blink.s19 blink.bin out.bin"
  "blink.s19"
  "blink.bin"
)
run_examples "$scratch/examples/linux" "$linux_tool"
run_examples "$scratch/examples/windows" wine "$windows_tool"

# Every command-level case, through each build's case runner.
TRAVLOK_CASE_OUTPUTS=$scratch/cases/linux "$linux_build/tests/cli/cli_tests" \
  --gtest_brief=1 >"$scratch/linux_cases.log" 2>&1 ||
  { cat "$scratch/linux_cases.log"; echo "the Linux cases failed" >&2; exit 1; }
TRAVLOK_CASE_OUTPUTS=$scratch/cases/windows wine "$windows_build/tests/cli/cli_tests.exe" \
  --gtest_brief=1 >"$scratch/windows_cases.log" 2>&1 </dev/null ||
  { cat "$scratch/windows_cases.log"; echo "the Windows cases failed" >&2; exit 1; }

cases=$(find "$scratch/cases/linux" -mindepth 1 -maxdepth 1 -type d | wc -l)
files=$(find "$scratch/cases/linux" "$scratch/examples/linux" -type f | wc -l)
if [ "$cases" -eq 0 ]; then
  echo "no case outputs were kept" >&2
  exit 1
fi
if diff -r "$scratch/examples/linux" "$scratch/examples/windows" &&
   diff -r "$scratch/cases/linux" "$scratch/cases/windows"; then
  echo "identical: ${#commands[@]} example commands and $cases command-level cases," \
       "$files files compared"
else
  echo "the Windows executable's output differs from the Linux build's" >&2
  exit 1
fi

#!/usr/bin/env bash
# Shows under Wine that Ctrl+C while travlok.exe writes removes its temporary file and leaves the
# destination complete (the old file, or the new one had the rename just happened). Wine turns
# SIGINT into the console's Ctrl+C event, which the tool's console control handler receives as
# it would on Windows.
#
# Usage: tests/windows/interrupt.sh <Windows build folder>
# Needs srec_cat (srecord) for the input. Wine must be usable, as for compare_outputs.sh.
set -euo pipefail

tool=$(realpath "$1")/src/travlok.exe
[ -f "$tool" ] || { echo "missing: $tool" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# Eight megabytes of partly repeating data, whose compression takes a while.
srec_cat -generate 0x40000 0x240000 -repeat-string "travlok interrupt " \
         -generate 0x240000 0x840000 -random -o image.s19 -address-length=4 \
         -disable=data-count -execution-start-address=0x40000
cp image.s19 original.s19
before=$(ls -A | wc -l)

wine "$tool" -cb image.s19 >/dev/null 2>&1 </dev/null &
pid=$!
seen=0
for _ in $(seq 1 2000); do
  if compgen -G '.image.s19.tmp-*' >/dev/null; then
    seen=1
    break
  fi
  sleep 0.005
done
if [ "$seen" -ne 1 ]; then
  kill "$pid" 2>/dev/null || true
  echo "no temporary file appeared" >&2
  exit 1
fi
kill -INT "$pid"
status=0
wait "$pid" || status=$?

if [ "$(ls -A | wc -l)" -ne "$before" ]; then
  ls -A >&2
  echo "the temporary file was left after Ctrl+C (exit status $status)" >&2
  exit 1
fi
if ! cmp -s image.s19 original.s19 && [ "$(head -c 2 image.s19)" != "B1" ]; then
  echo "the destination is neither the old nor a new file" >&2
  exit 1
fi
echo "Ctrl+C removed the temporary file (exit status $status)"

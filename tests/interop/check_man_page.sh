#!/bin/sh
# Renders the man page with every groff warning enabled; any output is a fault in the page.
# Exit status 77 tells CTest that the test was skipped.
set -eu
page=$1
if ! command -v groff >/dev/null 2>&1; then
  echo "SKIP: groff is not installed"
  exit 77
fi
warnings=$(groff -ww -man -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  exit 1
fi

# The text rendering that Windows packages carry where groff is missing must match the page.
text=${page%.1}.txt
if [ -f "$text" ] && ! groff -man -Tascii -P-cbou "$page" | cmp -s - "$text"; then
  echo "$text is out of date: groff -man -Tascii -P-cbou $page > $text"
  exit 1
fi

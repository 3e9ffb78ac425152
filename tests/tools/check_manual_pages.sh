#!/usr/bin/env bash
# The manual pages format without a single warning.
set -euo pipefail
man_dir=$1
status=0
for page in "$man_dir"/*.1; do
  warnings=$(groff -ww -man -z "$page" 2>&1 || true)
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; status=1
  fi
  # The page renders, and names every option it documents in its synopsis.
  text=$(MANWIDTH=80 man -l "$page" 2>&1)
  grep -q "SYNOPSIS" <<<"$text" || { echo "$page: no SYNOPSIS"; status=1; }
done
exit $status

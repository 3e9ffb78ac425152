#!/usr/bin/env bash
# The manual pages format without a single warning, and the synopsis of each
# names every option the page documents.
set -euo pipefail
man_dir=$1
status=0
# The source lines of the page's section of that name, up to the next.
section() {
  awk -v name="$2" '/^\.SH/ { inside = ($2 == name) ; next } inside' "$1"
}
for page in "$man_dir"/*.1; do
  warnings=$(groff -ww -man -z "$page" 2>&1 || true)
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; status=1
  fi
  text=$(MANWIDTH=80 man -l "$page" 2>&1)
  grep -q "SYNOPSIS" <<<"$text" || { echo "$page: no SYNOPSIS"; status=1; }
  # Every option that OPTIONS documents (the first word of each tag) stands in
  # the synopsis as a word of its own: "-n" is not found in "-nl".
  synopsis=$(section "$page" SYNOPSIS | sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g')
  options=$(section "$page" OPTIONS | awk 'previous == ".TP" { print $2 } { previous = $1 }' |
    sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\[.*//')
  [ -n "$options" ] || { echo "$page: no options found under OPTIONS"; status=1; }
  for option in $options; do
    grep -qE -- "(^|[^-[:alnum:]])$option(\$|[^-[:alnum:]])" <<<"$synopsis" ||
      { echo "$page: $option is not in the SYNOPSIS"; status=1; }
  done
done
exit $status

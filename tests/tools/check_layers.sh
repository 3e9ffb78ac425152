#!/usr/bin/env bash
# The one-way flow of the code, checked on the #include lines: run → batch and
# groups → runtime → platform, and FLIP.EXE on platform alone. A folder may
# include its own headers and those of the folders below it; batch and groups
# never include each other. Only platform calls the system: elsewhere no
# system header (<unistd.h>, <sys/mman.h>, ...) is included, only the C++
# library's. Prints each include that breaks the rule.
set -euo pipefail
root=$1

declare -A may_include=(
  [src/platform]="platform"
  [src/runtime]="runtime platform"
  [src/batch]="batch runtime platform"
  [src/groups]="groups runtime platform"
  [src/run]="run batch groups runtime platform"
  [tools/flip]="flip platform"
)

status=0
for dir in "$root"/src/* "$root"/tools/*; do
  folder=${dir#"$root"/}
  if [ -z "${may_include[$folder]+set}" ]; then
    echo "$folder: a folder without a layer rule"; status=1; continue
  fi
  allowed=" ${may_include[$folder]} "
  while IFS=: read -r file line text; do
    # text is the include line: #include "layer/name.h"
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    layer=${target%%/*}
    if [ "$layer" = "$target" ] || [[ "$allowed" != *" $layer "* ]]; then
      echo "${file#"$root"/}:$line: $folder may not include \"$target\""; status=1
    fi
  done < <(grep -rHnE --include='*.h' --include='*.cpp' \
             '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
  if [ "$folder" != src/platform ]; then
    while IFS=: read -r file line text; do
      echo "${file#"$root"/}:$line: $folder may not include the system header${text#*include}"
      status=1
    done < <(grep -rHnE --include='*.h' --include='*.cpp' \
                 '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*\.h>' "$dir" || true)
  fi
done
exit $status

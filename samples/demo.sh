#!/usr/bin/env bash
# The demonstration behind `make demo`: copies the sample news files to a
# scratch directory, runs `rnbatch -nc` there with the built FLIP.EXE first on
# PATH, and shows the console, the batches it made and its two logs. The
# scratch directory is removed at the end; samples/ is never changed.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: bash samples/demo.sh BUILD_DIRECTORY" >&2
    exit 2
fi
samples=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
for program in rnbatch FLIP.EXE; do
    if [ ! -x "$build/$program" ]; then
        echo "demo: $build/$program is missing; build first (make build)" >&2
        exit 1
    fi
done

scratch=$(mktemp -d -t rnbatch-demo.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
for file in "$samples"/*; do
    [ "$(basename "$file")" = demo.sh ] || cp "$file" "$scratch/"
done
cd "$scratch"

heading() { printf '\n==== %s ====\n' "$*"; }

# Splits a batch by its own counts, as a news server would, and says whether
# every count fits.
check_batch() {
    bash "$samples/../tests/tools/check_batch.sh" "$1" || true
}

heading "The sample directory (a copy of samples/)"
ls -l
for file in *; do
    heading "$file, before the run"
    cat "$file"
done

heading "rnbatch -nc"
status=0
PATH="$build:$PATH" "$build/rnbatch" -nc </dev/null || status=$?
echo "(exit code $status)"

heading "The directory after the run"
ls -l
for file in *; do
    case "$file" in crapfile.nbx | cutlines.nbx) continue ;; esac
    heading "$file, after the run"
    cat "$file"
    if head -n 1 "$file" | grep -q '^#! rnews '; then check_batch "$file"; fi
done
heading "crapfile.nbx: the lines ahead of the first message of each file"
cat crapfile.nbx
heading "cutlines.nbx: the lines cut at 998 characters, each logged whole"
cat cutlines.nbx
exit "$status"

#!/usr/bin/env bash
# Builds the Debian package as from a fresh clone (from a copy of the tree's
# files, outside it, so that nothing lands in the tree), checks what it holds,
# and runs lintian --pedantic -I -E on the .changes and the packages it names:
# an error, warning or pedantic tag fails (a tag overridden in debian/ with its
# reason is not shown). Set KEEP=1 to keep the results (the path is shown),
# DEB_OUT=DIRECTORY to get a copy of the package there.
# Needs debhelper, dpkg-dev, lintian and the build dependencies.
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
# Left at the mode mktemp gives (0700), as many home directories are: the
# tests that run a program as another user must pass there too.
work=$(mktemp -d -t rnbatch-package.XXXXXX)
if [ "${KEEP:-}" = 1 ]; then echo "package work directory: $work"; else trap 'rm -rf "$work"' EXIT; fi

# The files git knows of (and new ones not ignored), as a clone would have them.
mkdir "$work/rnbatch"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
    tar -xf - -C "$work/rnbatch"
else
  tar -C "$source_dir" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$work/rnbatch"
fi

echo "building the package in $work (log: build.log)"
if ! (cd "$work/rnbatch" && dpkg-buildpackage -us -uc -b -J"$(nproc)") >"$work/build.log" 2>&1; then
  # The suite's output is verbose: the failures first, then the end.
  grep -E ': Failure$|\[  FAILED  \]' "$work/build.log" | head -n 40 || true
  tail -n 40 "$work/build.log"
  echo "dpkg-buildpackage failed (the whole log: $work/build.log with KEEP=1)"
  exit 1
fi
grep -E '^rnbatch: ' "$work/build.log" || true

status=0
changes=$(ls "$work"/rnbatch_*.changes)
deb=$(ls "$work"/rnbatch_*.deb)
ls "$work"/rnbatch-dbgsym_*.deb >/dev/null 2>&1 || { echo "no -dbgsym package"; status=1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/rnbatch ./usr/libexec/rnbatch/FLIP.EXE \
            ./usr/share/man/man1/rnbatch.1.gz ./usr/share/man/man1/FLIP.EXE.1.gz \
            ./usr/share/doc/rnbatch/copyright ./usr/share/doc/rnbatch/changelog.gz \
            ./usr/share/doc/rnbatch/README.md.gz \
            ./usr/share/doc/rnbatch/examples/comp.os.misc.txt; do
  grep -qx "$want" <<<"$contents" || { echo "missing in package: $want"; status=1; }
done
# The helper is no command: nothing but rnbatch on PATH.
if grep -E '^\./usr/bin/.' <<<"$contents" | grep -vx './usr/bin/rnbatch'; then
  echo "more than rnbatch in /usr/bin"; status=1
fi
if grep -E 'test|seam' <<<"$contents"; then
  echo "test binaries in the package"; status=1
fi
# --version prints the CMake project's version: the package must carry it.
project_version=$(sed -n 's/^project(rnbatch VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
package_version=$(dpkg-deb -f "$deb" Version)
[ "$package_version" = "$project_version" ] ||
  { echo "package version $package_version, project version $project_version"; status=1; }

if [ -n "${DEB_OUT:-}" ]; then cp "$deb" "$DEB_OUT/"; fi

echo "lintian --pedantic -I -E $(basename "$changes")"
# Every tag is shown; an info tag alone does not fail, since some (a word in
# the machine code) come and go with the compiler's output.
if ! lintian --pedantic -I -E --fail-on error,warning,pedantic "$changes"; then
  echo "lintian found tags"; status=1
fi
exit $status

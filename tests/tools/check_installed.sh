#!/usr/bin/env bash
# Installs the built Debian package, runs the whole suite again with it
# installed (no test may depend on what is installed), runs the installed
# rnbatch on the bundled samples from a directory outside the tree (the
# package's own test), and removes the package again, also on a failure.
# Needs root. Usage: check_installed.sh PACKAGE.deb [BUILD_DIRECTORY]
set -euo pipefail
deb=$1
build=${2:-build}
tree=$(cd "$(dirname "$0")/../.." && pwd)
cd "$tree"

was_installed=0
dpkg -s rnbatch >/dev/null 2>&1 && was_installed=1
work=$(mktemp -d -t rnbatch-installed.XXXXXX)
cleanup() {
  rm -rf "$work"
  if [ "$was_installed" = 0 ]; then dpkg -r rnbatch >/dev/null; fi
}
trap cleanup EXIT

echo "installing $(basename "$deb")"
dpkg -i "$deb" >/dev/null
[ -x /usr/libexec/rnbatch/FLIP.EXE ] || { echo "FLIP.EXE is not in /usr/libexec/rnbatch"; exit 1; }
[ ! -e /usr/bin/FLIP.EXE ] || { echo "FLIP.EXE is on PATH"; exit 1; }

echo "the suite with the package installed"
make test BUILD="$build" JOBS="${JOBS:-$(nproc)}"

echo "the installed rnbatch on the samples"
AUTOPKGTEST_TMP=$work sh debian/tests/samples
echo "the package passed its checks installed"

#!/usr/bin/env bash
# Builds the Debian package from the build directory and checks that it holds
# both programs and both manual pages under /usr, and nothing of the tests.
set -euo pipefail
build_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build_dir" && cpack --config CPackConfig.cmake -B "$out" >"$out/cpack.log" 2>&1) \
  || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
status=0
for want in ./usr/bin/rnbatch ./usr/bin/FLIP.EXE \
            ./usr/share/man/man1/rnbatch.1 ./usr/share/man/man1/FLIP.EXE.1; do
  grep -qx "$want" <<<"$contents" || { echo "missing in package: $want"; status=1; }
done
if grep -E 'test|seam' <<<"$contents"; then
  echo "test binaries in the package"; status=1
fi
[ "$(dpkg-deb -f "$deb" Package)" = rnbatch ] || { echo "wrong package name"; status=1; }
exit $status

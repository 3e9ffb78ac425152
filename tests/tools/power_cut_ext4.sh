#!/bin/bash
# Power cuts on a real ext4: a whole run of rnbatch on a loop-mounted image
# whose every write and flush is logged on their way to the image (blocklog.c,
# under the loop device, as a disk sees them). From the log the image is made
# as a power cut would leave it: after each flush everything before it, and
# between two flushes the writes since the first in their order, in steps.
# Each such image is checked by e2fsck, mounted and checked for the promise
# (promise_check.cpp). Needs root, loop devices, FUSE (fuse3, libfuse3-dev)
# and e2fsprogs. A build without syncs leaves its changes to the kernel, which
# on a run this short writes them only at the unmount: the images then show
# the disk before the run and after it, and nothing between.
#
#   tests/tools/power_cut_ext4.sh BUILD [MOUNT-OPTIONS]
#
# BUILD is a build directory with rnbatch, FLIP.EXE and libe2e_harness.a. Exit
# 0 when every image keeps the promise, 1 otherwise.
set -euo pipefail

build=$(cd "$1" && pwd)
# The checker links the test harness of this build (the binaries may come from another).
harness=${HARNESS_BUILD:-$build}
options=${2:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
loop=""
cleanup() {
    set +e
    mountpoint -q "$work/mnt" && umount "$work/mnt"
    [[ -n $loop ]] && losetup -d "$loop"
    mountpoint -q "$work/fuse" && fusermount3 -u "$work/fuse"
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir fuse mnt check

gcc -O2 -o blocklog "$root/tests/tools/blocklog.c" $(pkg-config --cflags --libs fuse3)
g++ -std=c++20 -O1 -I"$root/tests" -o promise_check "$root/tests/tools/promise_check.cpp" \
    "$harness/libe2e_harness.a" -lgtest -lutil -pthread

# The image before the run, with the news files on it and on the disk.
truncate -s 64M base.img
mkfs.ext4 -q -F base.img
mount -o loop base.img mnt
mkdir mnt/news
./promise_check write mnt/news
umount mnt

# The run, on the image under the log.
cp base.img live.img
./blocklog live.img log.bin fuse &
for _ in $(seq 50); do [[ -e fuse/disk ]] && break; sleep 0.1; done
loop=$(losetup -f --show fuse/disk)
mount ${options:+-o "$options"} "$loop" mnt
(cd mnt/news && PATH="$build:/usr/bin:/bin" setsid -w "$build/rnbatch" -nc < /dev/null > ../run.txt 2>&1)
cat mnt/run.txt
./promise_check check mnt/news > /dev/null || {
    echo "the run itself broke the promise"
    exit 1
}
umount mnt
losetup -d "$loop"
loop=""
fusermount3 -u fuse
wait

# Every cut: the image after a prefix of the log.
python3 - "$work" << 'EOF'
import os, shutil, struct, subprocess, sys
work = sys.argv[1]
log = open(os.path.join(work, "log.bin"), "rb").read()
ops, p = [], 0
while p < len(log):
    kind = log[p:p + 1]
    p += 1
    if kind == b"F":
        ops.append(None)
    else:
        offset, length = struct.unpack_from("<QQ", log, p)
        p += 16
        ops.append((offset, log[p:p + length]))
        p += length
flushes = [i for i, op in enumerate(ops) if op is None]
# After each flush, and up to four steps between it and the next.
cuts, start = set(), 0
for end in flushes + [len(ops)]:
    for k in range(5):
        cuts.add(start + (end - start) * k // 4)
    start = end + 1
cuts = sorted(c for c in cuts if c <= len(ops))
image = os.path.join(work, "cut.img")
shutil.copy(os.path.join(work, "base.img"), image)
done, broken, checked = 0, 0, 0
with open(image, "r+b") as disk:
    for cut in cuts:
        while done < cut:
            if ops[done] is not None:
                disk.seek(ops[done][0])
                disk.write(ops[done][1])
            done += 1
        disk.flush()
        state = os.path.join(work, "state.img")
        shutil.copy(image, state)
        fsck = subprocess.run(["e2fsck", "-fy", state], capture_output=True)
        if fsck.returncode >= 4:
            print(f"cut after {cut} of {len(ops)} writes and flushes: e2fsck failed")
            broken += 1
            continue
        mnt = os.path.join(work, "check")
        subprocess.run(["mount", "-o", "ro,loop", state, mnt], check=True)
        news = os.path.join(mnt, "news")
        result = subprocess.run([os.path.join(work, "promise_check"), "check", news],
                                capture_output=True, text=True)
        subprocess.run(["umount", mnt], check=True)
        checked += 1
        if result.returncode != 0:
            broken += 1
            print(f"cut after {cut} of {len(ops)} writes and flushes:")
            print("".join("  " + line + "\n" for line in result.stdout.splitlines()), end="")
print(f"{checked} images checked ({len(flushes)} flushes, {len(ops) - len(flushes)} writes), "
      f"{broken} broke the promise")
sys.exit(1 if broken else 0)
EOF

#!/bin/bash
# Power cuts on a real ext4: a whole run of rnbatch on a loop-mounted image
# whose every write and flush is logged on their way to the image (blocklog.c,
# under the loop device, as a disk sees them). From the log the image is made
# as a power cut would leave it: after each flush everything before it, and
# between two flushes the writes since the first in their order, in steps.
# Each such image is checked by e2fsck, mounted and checked for the promise
# (promise_check.cpp). Needs root, loop devices, FUSE (fuse3, libfuse3-dev)
# and e2fsprogs.
#
# A run this short is over before the kernel writes anything back of itself, so
# by default the file system is mounted with commit=1,noauto_da_alloc (the
# journal commits every second, and a file emptied or renamed over gets no
# early allocation of its new data), and the run is held for three seconds at
# the fourth file opened for reading: in rnbatch the next news file, once the
# first has been emptied and written again; in each FLIP.EXE run the fourth
# file, once three have been replaced. The journal then commits the emptying
# and the renames while the data written before them, left to delayed
# allocation, is not on the disk yet, as a slow run on such a mount would leave
# it. The seam builds are run (the same code, with the hold), so that a build
# made with -DRNBATCH_SYNC=OFF, which calls no fsync, shows what a power cut
# does without the syncs. Measured, with each original kept under a second
# name while the run converts it: without syncs 4 images of 49 broke the
# promise (the second names gone while the final files were not on the disk,
# which held neither the batch nor the original); with them 0 of 75, in three runs. Before the
# second names (every copy synced): without syncs 19 of 49; rnbatch without
# syncs and FLIP.EXE with them (FLIP_BUILD), 46 of 112; with the syncs 0 of
# 159 to 162, in three runs. Each run takes under a minute.
#
#   tests/tools/power_cut_ext4.sh BUILD [MOUNT-OPTIONS]
#
# BUILD is a build directory with seam/rnbatch-seam, seam/flip-seam and
# libe2e_harness.a; FLIP_BUILD=DIR takes FLIP.EXE from another. Exit 0 when
# every image keeps the promise, 1 otherwise.
set -euo pipefail

build=$(cd "$1" && pwd)
# The checker links the test harness of this build (the binaries may come from another).
harness=${HARNESS_BUILD:-$build}
# FLIP.EXE may come from another build too, to see rnbatch's own syncs alone.
flip_build=$(cd "${FLIP_BUILD:-$1}" && pwd)
options=${2:-commit=1,noauto_da_alloc}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
loop=""
feeder=""
cleanup() {
    set +e
    [[ -n $feeder ]] && kill "$feeder"
    mountpoint -q "$work/mnt" && umount "$work/mnt"
    [[ -n $loop ]] && losetup -d "$loop"
    mountpoint -q "$work/fuse" && fusermount3 -u "$work/fuse"
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir fuse mnt check bin
ln -s "$flip_build/seam/flip-seam" bin/FLIP.EXE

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
# Each process held opens the FIFO and waits for its byte, which comes three
# seconds after it opened it.
mkfifo hold
while :; do
    exec 3> hold
    sleep 3
    printf x >&3
    exec 3>&-
done &
feeder=$!
(cd mnt/news && RNBATCH_SEAM_PAUSE="4:$work/hold" PATH="$work/bin:/usr/bin:/bin" \
    setsid -w "$build/seam/rnbatch-seam" -nc < /dev/null > ../run.txt 2>&1) || {
    cat mnt/run.txt
    echo "the run failed"
    exit 1
}
kill "$feeder"
feeder=""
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

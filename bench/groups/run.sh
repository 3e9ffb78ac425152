#!/bin/bash
# The cost of the newsgroup check: times `rnbatch -nc` against
# `rnbatch -nc -nl -a<active>` on fresh copies of the same directory of news
# files, with an active file of 100,000 newsgroups, and prints both figures and
# their ratio. The bar: the run with -nl takes at most 1.5 times the other.
#
#   bench/groups/run.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build-release in the source tree) gets a release build;
# WORK_DIR (default a new temporary directory, removed at the end) holds the
# generated data. GROUP_COUNT, FILE_COUNT, MESSAGE_COUNT (per file), RUNS and
# SEED change the size of the data and the number of timed runs.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-release}
groups=${GROUP_COUNT:-100000}
files=${FILE_COUNT:-100}
messages=${MESSAGE_COUNT:-1000}
runs=${RUNS:-5}
seed=${SEED:-1}

if [ -n "${2:-}" ]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

echo "Release build in $build_dir"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRNBATCH_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j 4 --target rnbatch flip >/dev/null
rnbatch=$build_dir/rnbatch
export PATH="$build_dir:$PATH"

echo "Generating $groups newsgroups and $files files of $messages messages in $work"
rm -rf "$work/master" "$work/run"
mkdir -p "$work/master"
awk -v groups="$groups" -v files="$files" -v messages="$messages" -v seed="$seed" \
    -v dir="$work/master" -v active="$work/active" '
function pick(n) { return int(rand() * n) }
function group_name(i,    h) {
    h = hier[i % 9]
    return h "." sub1[int(i / 9) % 40] "." sub2[int(i / 360) % 50] "." (int(i / 18000) + 1)
}
BEGIN {
    srand(seed)
    split("comp sci rec alt soc news misc talk humanities", hier, " ")
    for (i = 9; i >= 1; --i) hier[i % 9] = hier[i]
    split("lang os sys unix graphics music sport crafts games bio chem physics math " \
          "announce admin software hardware misc tech cars travel food books film tv " \
          "radio net security db ai vision audio video kernel mail news usenet theory " \
          "history", s1, " ")
    for (i = 1; i <= 40; ++i) sub1[i - 1] = s1[i]
    for (i = 0; i < 50; ++i) sub2[i] = sprintf("topic%02d", i)
    for (i = 0; i < groups; ++i)
        printf "%s %010d %010d %s\n", group_name(i), pick(1000000000), pick(1000), \
               (pick(20) ? "y" : "m") > active
    close(active)
    split("Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor " \
          "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud " \
          "exercitation ullamco laboris nisi aliquip ex ea commodo consequat", words, " ")
    nwords = length(words)
    id = 0
    for (f = 1; f <= files; ++f) {
        name = sprintf("%s/news%03d.txt", dir, f)
        for (m = 1; m <= messages; ++m) {
            ++id
            # One to three groups; about one message in twenty has none known.
            n = 1 + pick(3)
            line = ""
            unknown = (pick(20) == 0)
            for (g = 1; g <= n; ++g) {
                if (unknown) grp = "local.unlisted" pick(500) ".g" g
                else grp = group_name(pick(groups))
                line = line (g > 1 ? "," : "") grp
            }
            body = 5 + pick(30)
            printf "Path: news.example.org!feed.example.net!not-for-mail\n" > name
            printf "From: user%d@host%d.example.com (User %d)\n", pick(5000), pick(300), id > name
            printf "Newsgroups: %s\n", line > name
            printf "Subject: %sMessage number %d about %s\n", (pick(3) ? "" : "Re: "), id, \
                   words[1 + pick(nwords)] > name
            printf "Date: %d Jan 1994 %02d:%02d:%02d GMT\n", 1 + pick(28), pick(24), pick(60), \
                   pick(60) > name
            printf "Organization: Example Organisation %d\n", pick(100) > name
            printf "Lines: %d\n", body > name
            printf "Message-ID: <%d.%d@host%d.example.com>\n", id, pick(100000), pick(300) > name
            if (pick(2)) printf "References: <%d.%d@host%d.example.com>\n", pick(id), \
                                pick(100000), pick(300) > name
            printf "X-Newsreader: Example Reader 1.%d\n", pick(10) > name
            printf "\n" > name
            for (b = 1; b <= body; ++b) {
                text = (pick(4) ? "" : "> ")
                for (w = 0; w < 8 + pick(6); ++w) text = text words[1 + pick(nwords)] " "
                if (pick(3)) sub(/ $/, "", text)
                printf "%s\n", text > name
            }
            printf "\n" > name
        }
        close(name)
    }
}'
echo "Data: $(du -sh "$work/master" | cut -f1) in $(ls "$work/master" | wc -l) files," \
     "active file $(du -h "$work/active" | cut -f1)"

cd "$work"
fresh="rm -rf $work/run && cp -r $work/master $work/run"
plain="cd $work/run && $rnbatch -nc"
check="cd $work/run && $rnbatch -nc -nl -a$work/active"

# One run of each first: both must end well, the check must find the messages
# of unlisted groups, and it must not change what the conversion gives.
converted() { cat "$work"/run/news*.txt | md5sum; }
eval "$fresh" && (eval "$plain") >/dev/null
sum_plain=$(converted)
eval "$fresh" && (eval "$check") >/dev/null
sum_check=$(converted)
recorded=$(wc -l < "$work/run/newgroup.nbx")
echo "The run with -nl recorded $recorded newsgroups"
[ "$recorded" -gt 0 ]
[ "$sum_plain" = "$sum_check" ] || { echo "the runs converted the files differently"; exit 1; }

if command -v hyperfine >/dev/null; then
    hyperfine --warmup 1 --runs "$runs" --prepare "$fresh" --export-json "$work/times.json" \
        -n "rnbatch -nc" "$plain" -n "rnbatch -nc -nl -a" "$check"
    read -r t_plain t_check cpu_plain cpu_check < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["mean"], r[1]["mean"], r[0]["user"] + r[0]["system"], r[1]["user"] + r[1]["system"])' \
        "$work/times.json")
    # The processor time (user and system, FLIP.EXE included) varies less than
    # the wall time on a busy machine.
    printf 'processor time: %.3f s against %.3f s, ratio %.2f\n' "$cpu_plain" "$cpu_check" \
        "$(awk -v a="$cpu_plain" -v b="$cpu_check" 'BEGIN { print b / a }')"
else
    timed() {
        local best=
        for _ in $(seq "$runs"); do
            eval "$fresh"
            local start end
            start=$(date +%s.%N)
            (eval "$1") >/dev/null
            end=$(date +%s.%N)
            local t
            t=$(echo "$end - $start" | bc)
            if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
        done
        echo "$best"
    }
    t_plain=$(timed "$plain")
    t_check=$(timed "$check")
fi

ratio=$(awk -v a="$t_plain" -v b="$t_check" 'BEGIN { printf "%.2f", b / a }')
printf 'rnbatch -nc:          %.3f s\n' "$t_plain"
printf 'rnbatch -nc -nl -a:   %.3f s\n' "$t_check"
echo "ratio: $ratio (bar: at most 1.5)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' && echo "bar met" || { echo "bar missed"; exit 1; }

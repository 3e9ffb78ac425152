# shellcheck shell=bash disable=SC2034 # the variables are for the scripts that source this
# Sourced by bench/run and bench/rounds: the settings both take from the environment, so that a
# figure of the one is made the same way as the same figure of the other.
#
#   BENCH_CORES=N     every timed command runs on the first N of the CPUs this process may use
#                     (taskset -c); FLIP.EXE then sizes its threads from those N
#   BENCH_THREADS=N   FLIP.EXE on N threads (RNBATCH_FLIP_THREADS)
#   BENCH_SHRINK=D    every data set D times smaller (its bytes, or the files of small): a quick
#                     try of the scripts, whose data, results and checksums stay out of the ones
#                     that count
#
# Sets cores, threads, cores_text, pin (the command prefix that keeps a command on the chosen
# CPUs, empty without BENCH_CORES), the tags that name a section (core_tag, thread_tag,
# shrink_tag) and shrink.

say() { printf '\n== %s\n' "$*"; }

apt_updated=0
need() { # need COMMAND PACKAGE
    command -v "$1" > /dev/null 2>&1 && return
    if [[ $apt_updated == 0 ]]; then
        apt-get update -qq
        apt_updated=1
    fi
    say "installing $2"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" > /dev/null
}

# A setting that must be a whole number from 1 on.
count_setting() { # count_setting NAME VALUE
    [[ $2 =~ ^[1-9][0-9]*$ ]] && return
    echo "bench: $1=$2 is not a number from 1 on" >&2
    exit 2
}

# first_cpus N: the first N of the CPUs this process may use, as taskset -c takes them. They are
# taken from the affinity, not counted from 0, as the machine may already keep us off some.
first_cpus() {
    local n=$1 part lo hi c chosen=() ranges
    IFS=, read -ra ranges <<< "$(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status)"
    for part in "${ranges[@]}"; do
        lo=${part%-*} hi=${part#*-}
        for ((c = lo; c <= hi && ${#chosen[@]} < n; c++)); do chosen+=("$c"); done
    done
    (IFS=, && echo "${chosen[*]}")
}

machine_cores=$(nproc)
cores=$machine_cores
pin=""
core_tag=""
cores_text="$cores cores that the run may use"
if [[ -n ${BENCH_CORES:-} ]]; then
    count_setting BENCH_CORES "$BENCH_CORES"
    if ((BENCH_CORES > machine_cores)); then
        echo "bench: BENCH_CORES=$BENCH_CORES, but this process may use $machine_cores cores" >&2
        exit 2
    fi
    need taskset util-linux
    cores=$BENCH_CORES
    cpus=$(first_cpus "$cores")
    pin="taskset -c $cpus"
    core_tag=-c$cores
    cores_text="on $cores of the machine's $machine_cores cores (CPUs $cpus)"
fi

# FLIP.EXE takes the cores it may use, at most 8, unless RNBATCH_FLIP_THREADS says otherwise.
if [[ -n ${BENCH_THREADS:-} ]]; then
    count_setting BENCH_THREADS "$BENCH_THREADS"
    export RNBATCH_FLIP_THREADS=$BENCH_THREADS
    threads=$BENCH_THREADS
    thread_tag=-t$BENCH_THREADS
else
    unset RNBATCH_FLIP_THREADS
    threads=$((cores < 8 ? cores : 8))
    thread_tag=""
fi

shrink=1
shrink_tag=""
if [[ -n ${BENCH_SHRINK:-} ]]; then
    count_setting BENCH_SHRINK "$BENCH_SHRINK"
    shrink=$BENCH_SHRINK
    shrink_tag=-shrink$shrink
fi

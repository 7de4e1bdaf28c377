#!/usr/bin/env bash
# Thread-race check: builds both programs with clang, LLVM's OpenMP runtime
# and ThreadSanitizer (preset "tsan", build/tsan), loads the runtime's
# race-detection support library (archer) that tells ThreadSanitizer about
# the OpenMP barriers, locks and reductions, and runs short cases: each of
# the three examples and the lake variant with flowpath methods 1, 5 and 6
# of the surface routing, a few days each, at each thread count asked for.
# Before the runs it shows that the set-up reports a race: a tiny loop that
# sums into a shared variable must be reported, the same loop with a
# reduction must not.
#
# Usage: tools/race_check.sh [-jN] [--threads "2 4"] [--days N] [--keep]
#   -jN        at most N compile jobs (default: the processors, at most 4)
#   --threads  thread counts of the runs (default "2 4")
#   --days     days of each run (default 7: the lake variant's first wet
#              days, when surface routing takes several sub-time steps)
#   --keep     keep the scratch directory of the runs (printed)
# Exit status 1 when a run reports a race (or ends with a non-zero status),
# 2 when the set-up cannot be shown to find one. Installs clang and the
# LLVM OpenMP development files (libomp-dev) when missing, with sudo unless
# run as root. About 15 minutes on two cores from a cold build.
#
# The only report accepted is the runtime's own: it locks a mutex that it
# initialised in a block it allocated (pthread_mutex_lock against
# pthread_mutex_init, reported in a race-free program too); tools/tsan.supp
# suppresses that pair. ThreadSanitizer's ignore_noninstrumented_modules is
# left off on purpose: it would also stop checking the writes the standard
# library makes for the programs (memset, assign).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
threads="2 4"
days=7
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        -j[0-9]*) jobs=${1#-j} ;;
        --threads) threads=$2; shift ;;
        --days) days=$2; shift ;;
        --keep) keep=1 ;;
        -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "race_check.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
for n in $jobs $days $threads; do
    if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
        echo "race_check.sh: -j, --days and --threads need positive numbers" >&2
        exit 2
    fi
done
[ "$days" -gt 28 ] && { echo "race_check.sh: --days at most 28" >&2; exit 2; }

find_archer() { ls /usr/lib/llvm-*/lib/libarcher.so 2>/dev/null | sort -V | tail -n 1; }
if ! command -v clang++ >/dev/null 2>&1 || [ -z "$(find_archer)" ]; then
    echo "race_check.sh: installing clang libomp-dev"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -y
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang libomp-dev
fi
archer=$(find_archer)
[ -n "$archer" ] || { echo "race_check.sh: no libarcher.so found" >&2; exit 2; }

scratch=$(mktemp -d /tmp/torvi-race.XXXXXX)
if [ "$keep" -eq 1 ]; then
    echo "race_check: scratch directory $scratch"
else
    trap 'rm -rf "$scratch"' EXIT
fi
export OMP_TOOL_LIBRARIES=$archer
export OMP_WAIT_POLICY=passive
export ARCHER_OPTIONS=verbose=1
tsan_options="suppressions=$root/tools/tsan.supp exitcode=66 halt_on_error=0 second_deadlock_stack=1"

# Runs "$@" under ThreadSanitizer with its reports in $log.*; prints the
# program's exit status.
run_tsan() {
    local log=$1
    shift
    local status=0
    TSAN_OPTIONS="$tsan_options log_path=$log" "$@" >"$log.out" 2>&1 || status=$?
    echo "$status"
}
reports() { cat "$1".[0-9]* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true; }

# 1. The set-up finds a known race and nothing in a race-free loop.
cat >"$scratch/race.cpp" <<'EOF'
#include <cstdio>
int main()
{
    int sum = 0;
#ifdef WITH_REDUCTION
#pragma omp parallel for reduction(+ : sum)
#else
#pragma omp parallel for
#endif
    for (int i = 0; i < 1000; ++i) sum += i;
    std::printf("%d\n", sum);
}
EOF
tsan_flags=(-fopenmp -fsanitize=thread -g -O1)
clang++ "${tsan_flags[@]}" "$scratch/race.cpp" -o "$scratch/race"
clang++ "${tsan_flags[@]}" -DWITH_REDUCTION "$scratch/race.cpp" -o "$scratch/norace"
status=$(OMP_NUM_THREADS=4 run_tsan "$scratch/race" "$scratch/race")
if [ "$status" != 66 ] || [ "$(reports "$scratch/race")" -lt 1 ] ||
    ! grep -q 'race.cpp:[0-9]' "$scratch"/race.[0-9]*; then
    echo "race_check: the set-up does not report the race of a shared sum (status $status)" >&2
    cat "$scratch"/race.* >&2
    exit 2
fi
status=$(OMP_NUM_THREADS=4 run_tsan "$scratch/norace" "$scratch/norace")
if [ "$status" != 0 ] || [ "$(reports "$scratch/norace")" -ne 0 ] ||
    ! grep -q '^Archer detected' "$scratch/norace.out"; then
    echo "race_check: the set-up reports a race-free reduction, or archer is not loaded (status $status)" >&2
    cat "$scratch"/norace.* >&2
    exit 2
fi
echo "race_check: the set-up reports a shared sum and passes a reduction (archer: $archer)"

# 2. Both programs under ThreadSanitizer.
# (clang's own warnings go to the build log; it is shown when the build fails)
cmake --preset tsan >"$scratch/build.log" 2>&1 &&
    cmake --build --preset tsan -j"$jobs" --target torvi-richards torvi-topmodel >>"$scratch/build.log" 2>&1 || {
    grep -B2 -A12 'error' "$scratch/build.log" | head -n 100
    echo "race_check: the ThreadSanitizer build failed (log: $scratch/build.log)" >&2
    trap - EXIT
    exit 2
}
echo "race_check: built torvi-richards and torvi-topmodel in build/tsan"
bin=$root/build/tsan

# 3. The runs: a scratch copy of the examples, each control file cut to
# the first `days` days of its model time.
# Writes control file $2 from $1 with the end date `days` days after the
# start (same month) and flowpath method $3 (empty: as shipped).
shorten() {
    awk -v days="$days" -v method="$3" '
        /^\[/ { section = $0 }
        section == "[model_time]" && / starting day/ { startDay = $1 }
        section == "[model_time]" && / starting month/ { startMonth = $1 }
        section == "[model_time]" && / starting year/ { startYear = $1 }
        section == "[model_time]" && / end day/ { sub(/^[0-9]+/, startDay + days - 1) }
        section == "[model_time]" && / end month/ { sub(/^[0-9]+/, startMonth) }
        section == "[model_time]" && / end year/ { sub(/^[0-9]+/, startYear) }
        method != "" && /^[0-9]+ +flowpath method:/ { sub(/^[0-9]+/, method); found = 1 }
        { print }
        END { if (method != "" && !found) exit 3 }' "$1" >"$2"
}
cases=("richards example.ctl output" "topmodel example_topmodel.ctl output_topmodel"
    "richards example_lake.ctl output_lake 1" "richards example_lake.ctl output_lake 5"
    "richards example_lake.ctl output_lake 6")
failed=0
for t in $threads; do
    for c in "${cases[@]}"; do
        read -r program control output method <<<"$c"
        name=${control%.ctl}${method:+_method$method}_omp$t
        dir=$scratch/$name
        mkdir -p "$dir"
        cp -r examples/grids examples/meteo "$dir/"
        mkdir -p "$dir/$output"
        shorten "examples/$control" "$dir/$control" "$method"
        started=$SECONDS
        status=$(cd "$dir" && OMP_NUM_THREADS=$t run_tsan "$dir/tsan" "$bin/torvi-$program" "$control")
        n=$(reports "$dir/tsan")
        echo "race_check: $name: exit status $status, $n race reports ($((SECONDS - started)) s)"
        if [ "$status" != 0 ] || [ "$n" -ne 0 ]; then
            failed=$((failed + 1))
            cat "$dir"/tsan.[0-9]* 2>/dev/null | head -n 80
            [ "$status" != 0 ] && [ "$status" != 66 ] && tail -n 20 "$dir/tsan.out"
        fi
    done
done
if [ "$failed" -ne 0 ]; then
    echo "race_check: $failed runs reported races or failed"
    exit 1
fi
echo "race_check: no races reported"

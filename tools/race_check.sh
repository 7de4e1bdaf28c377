#!/usr/bin/env bash
# Thread-race check: builds both programs with clang, LLVM's OpenMP runtime
# and ThreadSanitizer (preset "tsan", build/tsan), loads the runtime's
# race-detection support library (archer) that tells ThreadSanitizer about
# the OpenMP barriers, locks and reductions, and runs short cases: each of
# the three examples and the lake variant with flowpath methods 1, 5 and 6
# of the surface routing, and with method 6 in one-hour sub-time steps (its
# cut rounds), closed subbasins (flow control 3) and groundwater method 2, a
# few days each, at each thread count asked for.
# Before the runs it shows on the model's own team loops
# (tools/race_control.cpp) that the set-up reports a race: row accounts
# summed on one thread while the next one empties them must be reported; the
# same sum before the barrier must not, and must be reported without the
# support library (else the silence would prove nothing).
#
# Usage: tools/race_check.sh [-jN] [--threads "2 4"] [--days N] [--keep]
#   -jN        at most N compile jobs (default: the processors, at most 4)
#   --threads  thread counts of the runs (default "2 4")
#   --days     days of each run (default 7: the lake variant's first wet
#              days, when surface routing takes several sub-time steps)
#   --keep     keep the scratch directory of the runs (printed)
# Exit status 1 when a run reports a race, ends with a non-zero status or
# (the cut case) holds back no water, 2 when the set-up cannot be shown to
# find one. Installs clang and the LLVM OpenMP development files
# (libomp-dev) when missing, with sudo unless run as root. About 15 minutes
# on two cores from a cold build.
#
# The only report accepted is the runtime's own: it locks a mutex that it
# initialised in a block it allocated (pthread_mutex_lock against
# pthread_mutex_init, reported in a race-free program too); tools/tsan.supp
# suppresses that pair by the top frame of the report only.
# ThreadSanitizer's ignore_noninstrumented_modules is left off on purpose: it
# would also stop checking the writes the standard library makes for the
# programs (memset, assign).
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
        -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# 1. Both programs under ThreadSanitizer, and the controls of the set-up
# (tools/race_control.cpp) on the model's kernel library of the same build.
# (clang's own warnings go to the build log; it is shown when the build fails)
echo "race_check: building torvi-richards and torvi-topmodel in build/tsan"
cmake --preset tsan >"$scratch/build.log" 2>&1 &&
    cmake --build --preset tsan -j"$jobs" --target torvi-richards torvi-topmodel >>"$scratch/build.log" 2>&1 &&
    clang++ -std=c++17 -fopenmp -fsanitize=thread -fno-omit-frame-pointer -O1 -g -I. tools/race_control.cpp \
        build/tsan/libtorvi_kernel.a -o "$scratch/race_control" >>"$scratch/build.log" 2>&1 || {
    grep -B2 -A12 'error' "$scratch/build.log" | head -n 100
    echo "race_check: the ThreadSanitizer build failed (log: $scratch/build.log)" >&2
    trap - EXIT
    exit 2
}
echo "race_check: built torvi-richards, torvi-topmodel and the controls"
bin=$root/build/tsan

# 2. The set-up reports the race the closing account once had and passes
# the same accounts summed before the barrier, which only the support
# library shows to be race-free. The threads of the controls spin at the
# barriers (OMP_WAIT_POLICY=active): threads that sleep there meet through
# mutexes that ThreadSanitizer sees without the support library, and the
# control without it would show nothing.
control() {
    local log=$scratch/$1
    shift
    OMP_NUM_THREADS=4 OMP_WAIT_POLICY=active run_tsan "$log" "$@"
}
setup_failed() {
    echo "race_check: $1" >&2
    cat "$scratch/$2".* >&2
    exit 2
}
status=$(control nowait "$scratch/race_control" nowait)
if [ "$status" != 66 ] || [ "$(reports "$scratch/nowait")" -lt 1 ] ||
    ! grep -q 'race_control.cpp:[0-9]' "$scratch"/nowait.[0-9]*; then
    setup_failed "the set-up does not report a sum on one thread that the next one empties (status $status)" nowait
fi
status=$(control barrier "$scratch/race_control" barrier)
if [ "$status" != 0 ] || [ "$(reports "$scratch/barrier")" -ne 0 ] ||
    ! grep -q '^Archer detected' "$scratch/barrier.out"; then
    setup_failed "the set-up reports accounts summed before the barrier, or archer is not loaded (status $status)" barrier
fi
status=$(control plain env OMP_TOOL=disabled "$scratch/race_control" barrier)
if [ "$status" != 66 ] || [ "$(reports "$scratch/plain")" -lt 1 ] ||
    ! grep -q 'race_control.cpp:[0-9]' "$scratch"/plain.[0-9]* || grep -q '^Archer detected' "$scratch/plain.out"; then
    setup_failed "without archer the accounts summed before the barrier are not reported either: the controls show nothing (status $status)" plain
fi
echo "race_check: the set-up reports a sum on one thread that the next one empties and passes the sum before the barrier, which it reports without archer ($archer)"

# 3. The runs: a scratch copy of the examples, each control file cut to
# the first `days` days of its model time.
# Writes control file $2 from $1 with the end date `days` days after the
# start (same month) and the further values $3 ...: "section/line/value" sets
# the number that begins the first line of [section] that matches the
# regular expression `line` (exit status 3 when a line is not found).
shorten() {
    local in=$1 out=$2
    shift 2
    awk -v days="$days" -v edits="$*" '
        BEGIN { n = split(edits, edit, " "); for (i = 1; i <= n; ++i) split(edit[i], part, "/") }
        /^\[/ { section = $0 }
        section == "[model_time]" && / starting day/ { startDay = $1 }
        section == "[model_time]" && / starting month/ { startMonth = $1 }
        section == "[model_time]" && / starting year/ { startYear = $1 }
        section == "[model_time]" && / end day/ { sub(/^[0-9]+/, startDay + days - 1) }
        section == "[model_time]" && / end month/ { sub(/^[0-9]+/, startMonth) }
        section == "[model_time]" && / end year/ { sub(/^[0-9]+/, startYear) }
        {
            for (i = 1; i <= n; ++i)
            {
                split(edit[i], part, "/")
                gsub(/_/, " ", part[2])
                if (!done[i] && section == "[" part[1] "]" && $0 ~ part[2])
                {
                    sub(/^[0-9.]+/, part[3])
                    done[i] = 1
                    break
                }
            }
            print
        }
        END { for (i = 1; i <= n; ++i) if (!done[i]) { print "not found: " edit[i] >"/dev/stderr"; exit 3 } }' \
        "$in" >"$out"
}
# The water held back by the cut of the level scheme over the run, mm (the
# closing line of surface routing in the program's output).
held_back() {
    sed -n 's/.* mm created .*, \([-0-9.e+]*\) mm of computed outflow held back.*/\1/p' "$1" | tail -n 1
}
# name, program, control file, output folder, the values changed ("_" stands
# for a blank in a line's expression). The example runs groundwater method
# 2 (line solver), the lake variant method 1 (over-relaxation) with ponds and
# a lake. Method 6 with the lake variant's sub-time steps (from 1 min) settles
# its levels before any cell sends more than it holds; with one-hour steps
# and a loose sweep bound, as the closed-bowl test of the level scheme has
# them, cells do, and the cut rounds run (checked: water held back), here
# with closed subbasins (flow control 3) and groundwater method 2 with ponds.
surf=SurfaceRoutingModel
cases=("example richards example.ctl output"
    "example_topmodel topmodel example_topmodel.ctl output_topmodel"
    "example_lake_method1 richards example_lake.ctl output_lake $surf/flowpath_method:/1"
    "example_lake_method5 richards example_lake.ctl output_lake $surf/flowpath_method:/5"
    "example_lake_method6 richards example_lake.ctl output_lake $surf/flowpath_method:/6"
    "example_lake_method6_cut richards example_lake.ctl output_lake $surf/flowpath_method:/6 $surf/flow_control:/3
     $surf/shortest_sub-time_step/3600 $surf/maximum_error_of_the_velocity/10 groundwater_flow/_method:/2")
failed=0
for t in $threads; do
    for c in "${cases[@]}"; do
        read -r case program control output edits <<<"$(echo $c)"
        name=${case}_omp$t
        dir=$scratch/$name
        mkdir -p "$dir"
        cp -r examples/grids examples/meteo "$dir/"
        mkdir -p "$dir/$output"
        # (the values unquoted: one word each)
        # shellcheck disable=SC2086
        shorten "examples/$control" "$dir/$control" $edits
        started=$SECONDS
        status=$(cd "$dir" && OMP_NUM_THREADS=$t run_tsan "$dir/tsan" "$bin/torvi-$program" "$control")
        n=$(reports "$dir/tsan")
        cut=""
        if [[ "$case" == *_cut ]]; then
            cut=$(held_back "$dir/tsan.out")
            cut=", ${cut:-no} mm held back by the cut"
        fi
        echo "race_check: $name: exit status $status, $n race reports$cut ($((SECONDS - started)) s)"
        if [ "$status" != 0 ] || [ "$n" -ne 0 ]; then
            failed=$((failed + 1))
            cat "$dir"/tsan.[0-9]* 2>/dev/null | head -n 80
            [ "$status" != 0 ] && [ "$status" != 66 ] && tail -n 20 "$dir/tsan.out"
        elif [ -n "$cut" ] && ! awk -v v="$(held_back "$dir/tsan.out")" 'BEGIN { exit !(v + 0 > 0) }'; then
            failed=$((failed + 1))
            echo "race_check: $name did not reach the cut rounds of the level scheme"
        fi
    done
done
if [ "$failed" -ne 0 ]; then
    echo "race_check: $failed runs reported races, failed or missed their path"
    exit 1
fi
echo "race_check: no races reported"

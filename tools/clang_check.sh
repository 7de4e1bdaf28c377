#!/usr/bin/env bash
# Second-compiler check: every source file of the libraries, the programs
# and the benchmarks is parsed on its own by clang in strict C++17 (syntax
# and semantics, no code), without the precompiled standard headers; then
# the files of each test program all joined into one; with --each-test also
# every test source on its own. It finds what g++ lets pass (constructs
# newer than C++17, g++ extensions), a file that forgets a standard include
# of its own, two test files of one program that define the same name, and
# (--each-test) a test file that compiles only next to the other files of
# its batch.
#
# Usage: tools/clang_check.sh [-jN] [--each-test] [file ...]
#   -jN          at most N clang processes (default: the processors, at most 4)
#   --each-test  every test source on its own too (about two minutes more on
#                two cores; CI leaves it out to keep within its time, run it
#                after changing a test file's includes or helpers)
#   file         check only these sources (default: the model's, the
#                programs' and the benchmarks' sources and the joined test
#                programs)
# Installs clang (and the OpenMP headers clang reads) when missing, with
# sudo unless run as root. Exit status 1 when a file does not compile.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
files=()
each_test=0
while [ $# -gt 0 ]; do
    case "$1" in
        -j[0-9]*) jobs=${1#-j} ;;
        --each-test) each_test=1 ;;
        -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "clang_check.sh: unknown option $1" >&2; exit 2 ;;
        *) files+=("$1") ;;
    esac
    shift
done
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "clang_check.sh: -j needs a positive number" >&2
    exit 2
fi

CLANGXX=${CLANGXX:-}
if [ -z "$CLANGXX" ]; then
    for c in clang++ clang++-16 clang++-15 clang++-14; do
        if command -v "$c" >/dev/null 2>&1; then CLANGXX=$c; break; fi
    done
fi
# clang finds omp.h among its own headers only when the LLVM OpenMP
# development files are installed (Debian: libomp-dev).
has_omp() { echo '#include <omp.h>' | "$CLANGXX" -fopenmp -x c++ -fsyntax-only - >/dev/null 2>&1; }
if [ -z "$CLANGXX" ] || ! has_omp; then
    need=()
    [ -z "$CLANGXX" ] && need+=(clang)
    need+=(libomp-dev)
    echo "clang_check.sh: installing ${need[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -y
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
    [ -z "$CLANGXX" ] && CLANGXX=clang++
fi
[ -f /usr/include/gtest/gtest.h ] || {
    echo "clang_check.sh: GoogleTest headers missing (tools/setup.sh installs them)" >&2
    exit 2
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
started=$SECONDS
# A line per stage, with the seconds since the start.
stage() { echo "clang_check: $1 ($((SECONDS - started)) s)"; }
# The groups of files parsed, each a title and a list file.
groups=()
group() {
    local list=$scratch/group${#groups[@]}
    printf '%s\n' "${@:2}" >"$list"
    groups+=("$1|$list")
}
if [ ${#files[@]} -eq 0 ]; then
    # Each test program with all its files joined into one translation unit
    # (the build joins eight at a time): a helper or type that two files of
    # a program both define shows here. CMake writes the joined files when
    # it configures a build that joins them all.
    stage "configuring a build with each test program's files joined"
    cmake -S . -B "$scratch/joined" -DTORVI_TEST_UNITY_BATCH=0 -DTORVI_PRECOMPILED_HEADERS=OFF \
        -DTORVI_BUILD_BENCH=OFF >"$scratch/joined.log" 2>&1 || {
        cat "$scratch/joined.log"
        exit 2
    }
    mapfile -t joined < <(find "$scratch/joined/tests" -path '*/Unity/unity_*.cxx' | sort)
    mapfile -t model < <(find kernel tables config meteo surface soil lateral routing app -name '*.cpp' | sort)
    mapfile -t bench < <(find bench -name '*.cpp' | sort)
    # (the joined programs first: the longest parses)
    group "the test programs, each program's files joined" "${joined[@]}"
    group "the sources of the model and the programs" "${model[@]}"
    group "the benchmarks" "${bench[@]}"
    if [ "$each_test" -eq 1 ]; then
        mapfile -t tests < <(find tests -name '*.cpp' | sort)
        group "the test files, each on its own" "${tests[@]}"
    fi
else
    group "the files given" "${files[@]}"
fi

# What the build defines for the tests and benchmarks (paths; only their
# presence matters here).
flags=(-std=c++17 -fopenmp -I. -Itests/common -Itests/tools
    -DTORVI_TEST_DATA=\"tests/data\" -DTORVI_EXAMPLES_DIR=\"examples\"
    -DTORVI_RICHARDS_EXE=\"torvi-richards\" -DTORVI_TOPMODEL_EXE=\"torvi-topmodel\"
    -DTORVI_SOURCE_DIR=\".\")

log=$scratch/log
: >"$log"
# GoogleTest's header parsed once: a test file that includes it gets it
# from a precompiled header, which is what compiling the file alone gives
# it too (the include guard then skips the file's own #include).
# (only when a file needs it)
echo '#include <gtest/gtest.h>' >"$scratch/gtest_first.h"
gtest_pattern='^#include <gtest/gtest.h>\|^#include ".*/tests/.*\.cpp"'
for g in "${groups[@]}"; do
    if xargs -d '\n' grep -l -m 1 "$gtest_pattern" <"${g#*|}" 2>/dev/null | grep -q .; then
        "$CLANGXX" "${flags[@]}" -x c++-header "$scratch/gtest_first.h" -o "$scratch/gtest_first.pch"
        stage "GoogleTest's header precompiled"
        break
    fi
done
# One clang per file (the file is the last argument); a file that fails
# prints its name and clang's errors.
export CLANGXX GTEST_PCH=$scratch/gtest_first.pch GTEST_PATTERN=$gtest_pattern
status=0
total=0
for g in "${groups[@]}"; do
    title=${g%%|*}
    list=${g#*|}
    count=$(grep -c . "$list" || true)
    [ "$count" -eq 0 ] && continue
    total=$((total + count))
    before=$(grep -c '^clang_check: .* does not compile$' "$log" || true)
    xargs -d '\n' -P "$jobs" -n 1 bash -c '
        for f; do :; done
        pch=()
        grep -q "$GTEST_PATTERN" "$f" && pch=(-include-pch "$GTEST_PCH")
        out=$("$CLANGXX" "${pch[@]}" "$@" 2>&1) ||
            { printf "clang_check: %s does not compile\n%s\n" "$f" "$(echo "$out" | head -n 40)"; exit 1; }' \
        bash -fsyntax-only "${flags[@]}" <"$list" >>"$log" 2>&1 || status=1
    after=$(grep -c '^clang_check: .* does not compile$' "$log" || true)
    stage "$title: $count files parsed, $((after - before)) do not compile"
done
cat "$log"
failed=$(grep -c '^clang_check: .* does not compile$' "$log" || true)
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
    echo "clang_check: $failed of $total source files do not compile with $CLANGXX (C++17)"
    exit 1
fi
echo "clang_check: $total source files compile with $CLANGXX (C++17)"

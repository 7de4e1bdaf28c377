#!/usr/bin/env bash
# Set-up of a fresh Debian machine and the build, in one step: installs only
# what is missing (CMake, g++, make, GoogleTest, xmllint; for the presets
# built by clang, asan and tsan, also clang and LLVM's OpenMP development
# files; with sudo unless run as root), configures the CMake preset and
# builds the given targets (all targets when none is given) with a bounded
# number of compile jobs.
#
# Usage: tools/setup.sh [-jN] [--preset NAME] [-DNAME=VALUE ...] [target ...]
#   -jN            at most N compile jobs (default: the processors, at most 4)
#   --preset NAME  release (default), debug, asan or tsan; ci is the release
#                  build of .ci/run in build/ci
#   -DNAME=VALUE   a cache variable of the configuration (kept in the build
#                  folder for later runs)
#
# Examples:
#   tools/setup.sh -j4 torvi-richards   # only the model program
#   tools/setup.sh -j4                  # everything: programs, tests, benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
preset=release
targets=()
cache=()
while [ $# -gt 0 ]; do
    case "$1" in
        -j[0-9]*) jobs=${1#-j} ;;
        --preset) preset=$2; shift ;;
        --preset=*) preset=${1#--preset=} ;;
        -D?*) cache+=("$1") ;;
        -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1") ;;
    esac
    shift
done
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "setup.sh: -j needs a positive number" >&2
    exit 2
fi

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v xmllint >/dev/null 2>&1 || need+=(libxml2-utils)
if [ "$preset" = asan ] || [ "$preset" = tsan ]; then
    command -v clang++ >/dev/null 2>&1 || need+=(clang)
    # clang finds omp.h among its own headers only with LLVM's OpenMP
    # development files (Debian: libomp-dev)
    ls /usr/lib/llvm-*/lib/libomp.so >/dev/null 2>&1 || need+=(libomp-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
    echo "setup.sh: installing ${need[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -y
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --preset "$preset" "${cache[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build --preset "$preset" -j"$jobs" --target "${targets[@]}"
else
    cmake --build --preset "$preset" -j"$jobs"
fi

#!/usr/bin/env bash
# Regenerates the expected outputs of the regression cases "example_run"
# (examples/example.ctl, tests/data/example_run/expected) and
# "example_lake_run" (examples/example_lake.ctl,
# tests/data/example_lake_run/expected) from runs of the bundled example, and
# "example_topmodel_run" (examples/example_topmodel.ctl with torvi-topmodel,
# tests/data/example_topmodel_run/expected).
#
#   tests/regression/regenerate_expected.sh [build directory]   (default: build/release)
#
# Runs <build>/torvi-richards on a scratch copy of examples/ with one OpenMP
# thread per control file, shows how the new outputs differ from the current
# expected ones (with <build>/tests/torvi_compare when it is built), then copies
# every file of the run's output directory into the expected directory.
# tolerances.txt is kept. Review the change with
# `git diff --stat tests/data/example_run tests/data/example_lake_run tests/data/example_topmodel_run` before
# committing it.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$repo/build/release}"
build="$(cd "$build" && pwd)"
exe="$build/torvi-richards"
compare="$build/tests/torvi_compare"

if [[ ! -x "$exe" ]]; then
    echo "error: $exe not found; build first (cmake --build <build directory>)" >&2
    exit 2
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# regenerate <control file> <output directory> <case directory under tests/data> [program]
regenerate() {
    local control="$1" output="$2" expected="$repo/tests/data/$3/expected"
    local exe="$build/${4:-torvi-richards}"
    if [[ ! -x "$exe" ]]; then
        echo "error: $exe not found; build first (cmake --build <build directory>)" >&2
        exit 2
    fi
    rm -rf "$scratch/examples"
    cp -r "$repo/examples" "$scratch/examples"
    rm -rf "$scratch/examples/output" "$scratch/examples/output_"* "$scratch/examples/Torvi_Diag.xml" \
        "$scratch/examples/"*.\$\$\$ "$scratch/examples/"modell_*.log
    mkdir "$scratch/examples/$output"

    local status=0
    (cd "$scratch/examples" && OMP_NUM_THREADS=1 "$exe" "$control" >"$scratch/run.out" 2>&1) || status=$?
    if [[ $status -ne 0 ]]; then
        tail -n 30 "$scratch/run.out" >&2
        echo "error: $(basename "$exe") $control ended with status $status; expected outputs not changed" >&2
        exit 1
    fi

    mkdir -p "$expected"
    if [[ -x "$compare" ]] && ls "$expected" | grep -qv '^tolerances\.txt$'; then
        echo "--- $control: current expected outputs against the new run ---"
        "$compare" "$expected" "$scratch/examples/$output" || true
        echo "----------------------------------------------------"
    fi

    for f in "$scratch/examples/$output"/*; do
        [[ -f "$f" ]] || continue
        name="$(basename "$f")"
        [[ "$name" == tolerances.txt ]] && continue
        cp "$f" "$expected/$name"
        echo "updated $expected/$name"
    done
    for f in "$expected"/*; do
        name="$(basename "$f")"
        if [[ "$name" != tolerances.txt && ! -e "$scratch/examples/$output/$name" ]]; then
            echo "note: $name is no longer written by the run; remove it from $expected if that is intended"
        fi
    done
}

regenerate example.ctl output example_run
regenerate example_lake.ctl output_lake example_lake_run
regenerate example_topmodel.ctl output_topmodel example_topmodel_run torvi-topmodel
echo "Review with: git -C $repo diff --stat tests/data/example_run tests/data/example_lake_run" \
    "tests/data/example_topmodel_run"

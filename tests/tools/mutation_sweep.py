#!/usr/bin/env python3
"""Mutation sweep over the example catchment's control file and grids.

Each case copies examples/ to a scratch directory, applies one random
mutation (a number at or beyond its limits, NaN or infinity, a deleted token
or line, truncation, a stray byte, a broken grid header or cell) and runs
torvi-richards on it. A case is a finding when the program

  * ends by a signal or with the status of an abort (134) or a sanitizer
    report ("ERROR: AddressSanitizer", "runtime error:"),
  * ends with a status other than 0 without a fatal (level 0) line in its
    diagnostics file, or
  * leaves the diagnostics file unfinished or not well formed.

Runs that exceed the time limit are listed separately (slow, not wrong).
Meant for a sanitizer build (cmake --preset asan); not part of the CI run:

  tests/tools/mutation_sweep.py --exe build/asan/torvi-richards --cases 3000 --jobs 3 --seed 1

Findings are printed with the mutation, so that a case can be replayed with
--replay <seed>:<case>.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

LIMIT_NUMBERS = [
    "0", "-1", "1", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967300",
    "9223372036854775808", "99999999999999999999", "1e9", "1e308", "1e999", "-1e999", "nan", "NaN",
    "inf", "-inf", "0x7fffffff", "1.5", "-0", "1e-320", "", "x", "2000000000",
]
STRAY = [b"\x00", b"\xff", b"\xe4", b"{", b"}", b"[", b"\n", b"=", b";", b"$", b"\x07"]
NUMBER = re.compile(rb"(?<![A-Za-z_.])[-+]?\d+(\.\d+)?([eE][-+]?\d+)?")


def shorten(control):
    """The example with a one-day period, so that surviving runs end quickly."""
    control = re.sub(rb"(?m)^\d+(\s+end day)", rb"2\1", control)
    return re.sub(rb"(?m)^\d+(\s+end month)", rb"1\1", control)


def mutate_numbers(data, rng):
    spans = [m.span() for m in NUMBER.finditer(data)]
    if not spans:
        return data, "no number"
    a, b = rng.choice(spans)
    new = rng.choice(LIMIT_NUMBERS).encode()
    return data[:a] + new + data[b:], "number %r at %d -> %r" % (data[a:b], a, new)


def mutate(name, data, rng):
    kind = rng.random()
    if kind < 0.55:
        return mutate_numbers(data, rng)
    if kind < 0.65:
        cut = rng.randrange(len(data) + 1)
        return data[:cut], "truncated at %d" % cut
    if kind < 0.80:
        at = rng.randrange(len(data) + 1)
        stray = rng.choice(STRAY)
        return data[:at] + stray + data[at:], "stray %r at %d" % (stray, at)
    lines = data.split(b"\n")
    i = rng.randrange(len(lines))
    if kind < 0.90:
        return b"\n".join(lines[:i] + lines[i + 1:]), "line %d deleted" % (i + 1)
    return b"\n".join(lines[:i] + [lines[i]] * 2 + lines[i + 1:]), "line %d doubled" % (i + 1)


def run_case(args, seed, case):
    rng = random.Random("%d:%d" % (seed, case))
    work = tempfile.mkdtemp(prefix="torvi_sweep_")
    try:
        run_dir = os.path.join(work, "examples")
        shutil.copytree(args.examples, run_dir, ignore=shutil.ignore_patterns(
            "output", "Torvi_Diag.xml", "*.$$$", "modell_*.log"))
        os.makedirs(os.path.join(run_dir, "output"), exist_ok=True)
        ctl = os.path.join(run_dir, "example.ctl")
        with open(ctl, "rb") as f:
            control = shorten(f.read())
        grids = sorted(os.path.join("grids", g) for g in os.listdir(os.path.join(run_dir, "grids")))
        target = "example.ctl" if rng.random() < 0.6 or not grids else rng.choice(grids)
        path = os.path.join(run_dir, target)
        if target == "example.ctl":
            data = control
        else:
            with open(ctl, "wb") as f:
                f.write(control)
            with open(path, "rb") as f:
                data = f.read()
        data, what = mutate(target, data, rng)
        with open(path, "wb") as f:
            f.write(data)
        env = dict(os.environ, OMP_NUM_THREADS="2",
                   ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        try:
            p = subprocess.run([args.exe, "example.ctl"], cwd=run_dir, env=env, capture_output=True,
                               timeout=args.timeout)
        except subprocess.TimeoutExpired:
            return case, "slow", target, what, ""
        out = (p.stdout + p.stderr).decode("latin-1")
        diag_path = os.path.join(run_dir, "Torvi_Diag.xml")
        diag = open(diag_path, "rb").read().decode("latin-1") if os.path.exists(diag_path) else ""
        problems = []
        if p.returncode < 0:
            problems.append("signal %d" % -p.returncode)
        if p.returncode == 134:
            problems.append("abort")
        if "ERROR: AddressSanitizer" in out or "runtime error:" in out:
            problems.append("sanitizer")
        if p.returncode != 0 and "level=\"0\"" not in diag:
            problems.append("status %d without a fatal line" % p.returncode)
        if not diag.endswith("</Diag>\n"):
            problems.append("diagnostics file unfinished")
        elif shutil.which("xmllint"):
            x = subprocess.run(["xmllint", "--noout", diag_path], capture_output=True)
            if x.returncode != 0:
                problems.append("diagnostics file not well formed")
        status = "ok %d" % p.returncode if not problems else "FINDING " + ", ".join(problems)
        tail = "" if not problems else "\n".join(out.splitlines()[-15:])
        return case, status, target, what, tail
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default=os.path.join(source, "build", "asan", "torvi-richards"))
    ap.add_argument("--examples", default=os.path.join(source, "examples"))
    ap.add_argument("--cases", type=int, default=200)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--replay", help="seed:case of one case to run again")
    args = ap.parse_args()
    if args.replay:
        seed, case = (int(v) for v in args.replay.split(":"))
        print(run_case(args, seed, case))
        return 0
    findings = slow = 0
    codes = {}
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for case, status, target, what, tail in pool.map(
                lambda c: run_case(args, args.seed, c), range(args.first, args.first + args.cases)):
            if status.startswith("ok"):
                codes[status] = codes.get(status, 0) + 1
                continue
            if status == "slow":
                slow += 1
            else:
                findings += 1
            print("%d:%d %s: %s: %s" % (args.seed, case, status, target, what))
            if tail:
                print("    " + tail.replace("\n", "\n    "))
            sys.stdout.flush()
    print("cases %d, findings %d, slow %d, endings %s" % (args.cases, findings, slow,
                                                          sorted(codes.items(), key=lambda kv: -kv[1])))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

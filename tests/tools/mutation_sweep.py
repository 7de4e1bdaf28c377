#!/usr/bin/env python3
"""Mutation sweep over the three example catchments' control files and grids.

Each case copies examples/ to a scratch directory, picks one of the three
examples (example.ctl and example_lake.ctl run with torvi-richards,
example_topmodel.ctl with torvi-topmodel), applies one random mutation (a
number at or beyond its limits, NaN or infinity, a deleted token or line,
truncation, a stray byte, a broken grid header or cell) and runs the program
on it. The mutation goes to the control file (part of these only to the
numbers of one section: the parameter tables, the layered snow properties,
groundwater, surface routing, routing with its channel, reservoir and
abstraction descriptions, the rule tables, the lake, the TOPMODEL soil and
infiltration models), to a grid or a station data file, or, in warm-start
cases (--warm-share), to the storage content file or a state grid or stack
that a cold run of the example wrote and the warm start reads; part of the
storage-file cases go to the lines of its newer sections (the TOPMODEL
subbasins' mean deficits and delayed baseflows, the irrigation section, the
channel storages' outflows and flood-plain shares, the reservoir volumes).
The warm start runs five days, so that what it read reaches the tables. A
case is a finding when the program

  * ends by a signal or with the status of an abort (134) or a sanitizer
    report ("ERROR: AddressSanitizer", "runtime error:"),
  * ends with a status other than 0 without a fatal (level 0) line in its
    diagnostics file, or
  * leaves the diagnostics file unfinished or not well formed, or
  * ends 0 with a number that is not finite in any text file it wrote
    (tables, grids, stacks, the storage file, reservoir and lake tables).

Runs that exceed the time limit are listed separately (slow, not wrong).
Meant for a sanitizer build (cmake --preset asan); not part of the CI run:

  tests/tools/mutation_sweep.py --exe build/asan/torvi-richards \
      --topmodel-exe build/asan/torvi-topmodel --cases 3000 --jobs 3 --seed 1

Findings are printed with the example and the mutation, so that a case can be
replayed with --replay <seed>:<case>.

With --settings the sweep is not random: every numeric setting of the three
control files (each number of a line that is not a comment) is set in turn to
0, -1, 1e30 and -1e30 in a copy of its example shortened to two days, and each
run is classed by its ending:

  * refused      set-up refusal: no step computed, non-zero status (the status
                 and the first FATAL line are recorded),
  * ran          status 0 (its largest routed discharge is recorded against the
                 unchanged example's, and negative storages are looked for),
  * late         non-zero status after steps were computed,
  * crash        ended by a signal (or an abort or sanitizer report),
  * hang         still running at the time limit.

Only the bad classes are written to the findings file (--findings): crashes,
hangs, late failures, and runs ending 0 whose largest routed discharge is far
above the unchanged run's (--discharge-factor) or whose storages went negative.
--count-values adds values for the integer settings alone (counts, codes and
switches: a number written without a point or an exponent), e.g. 1000000000
(written as an integer, so that the integer reader takes it as one); with
--address-limit each run may take at most that many kilobytes of address space,
so that a count that sizes an allocation ends its run (a run that stops with
"std::bad_alloc" or status 103 is classed
  * memory       ran out of its address space: a count that sizes an
                 allocation is not bounded to its meaning,
and listed with the findings). --sections-only restricts the sweep to sections.
--sections-first lists sections to sweep before the others:

  tests/tools/mutation_sweep.py --settings --exe build/ci/torvi-richards \
      --topmodel-exe build/ci/torvi-topmodel --jobs 3 --timeout 120 \
      --findings findings.md --sections-first snow_model,interception_model

  tests/tools/mutation_sweep.py --settings --exe build/release/torvi-richards \
      --topmodel-exe build/release/torvi-topmodel --jobs 3 --timeout 90 \
      --count-values 1000000000 --address-limit 4000000 --findings findings.md
"""
import argparse
import os
import random
import re
import resource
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
    """The example with a two-day period (from its starting day), so that surviving runs end quickly."""
    day = re.search(rb"(?m)^(\d+)\s+starting day", control)
    month = re.search(rb"(?m)^(\d+)\s+starting month", control)
    if not day or not month:
        return control
    control = re.sub(rb"(?m)^\d+(\s+end day)", str(int(day.group(1)) + 1).encode() + rb"\1", control)
    return re.sub(rb"(?m)^\d+(\s+end month)", month.group(1) + rb"\1", control)


# Sections whose numbers a control-file case may mutate (those the example has).
TABLE_SECTIONS = [b"[soil_table]", b"[landuse_table]", b"[LayeredSnowProperties]", b"[groundwater_flow]",
                  b"[SurfaceRoutingModel]", b"[routing_model]", b"[abstraction_rule_reservoir_1]",
                  b"[lake_model]", b"[soil_model]", b"[infiltration_model]"]
# State files a warm start of the Richards examples reads (written by the cold
# run with write code 3), and the write-code lines switched on for them.
STATE_FILES = ["theta.stk", "hh.stk", "hgeo.stk", "gwst.asc", "gwtheta.asc", "gwlevel.asc", "deltagw.asc",
               "tsoil.stk", "swes.stk", "swel.stk", "tsnow.stk", "thsnow.stk", "hhsnow.stk", "hgsnow.stk",
               "thick.stk", "dens.stk", "upper.asc", "gwhead1.asc", "gwhead2.asc", "gwhead1_old.asc",
               "gwhead2_old.asc"]
# The TOPMODEL soil model's state grids and the root zone's available soil
# moisture, which a warm start reads back.
TOPMODEL_STATE_FILES = ["sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "soil.$fk"]
# Lines of the storage content file's newer sections that targeted cases mutate.
TARGET_LINES = [b"(SDmean:", b"(QBB:", b"(number of irrigated cells)", b"(row, column, irrigation in progress",
                b"(subbasin and channel water owed", b".Qaus[subchannel", b".qvzuq[subchannel",
                b".Qflood[subchannel", b"(reservoir "]
# Days of the warm start (from the third day of the example on).
WARM_DAYS = 5
EXAMPLES = [
    # control file, program, output directory, storage content file, state files
    ("example.ctl", "richards", "output", "storage.txt_0", STATE_FILES),
    ("example_lake.ctl", "richards", "output_lake", "storage.txt_0", STATE_FILES + ["pond.asc"]),
    ("example_topmodel.ctl", "topmodel", "output_topmodel", "storage.txt", TOPMODEL_STATE_FILES),
]
NON_FINITE = re.compile(rb"(?i)(?<![A-Za-z_])(nan|inf)(?![A-Za-z_])")


def section_span(control, name):
    """Byte span of a section of the control file, from its name to the next section."""
    at = control.find(b"\n" + name)
    if at < 0:
        return None
    end = control.find(b"\n[", at + 1)
    return at + 1, end if end >= 0 else len(control)


def mutate_numbers(data, rng, span=None, skip_nodata=False):
    spans = [m.span() for m in NUMBER.finditer(data)]
    if span:
        spans = [s for s in spans if span[0] <= s[0] and s[1] <= span[1]]
    if skip_nodata:
        spans = [s for s in spans if data[s[0]:s[1]] != b"-9999"] or spans
    if not spans:
        return data, "no number"
    a, b = rng.choice(spans)
    new = rng.choice(LIMIT_NUMBERS).encode()
    return data[:a] + new + data[b:], "number %r at %d -> %r" % (data[a:b], a, new)


def mutate_target_line(data, rng):
    """One line of the storage file's newer sections: a number in it, the line deleted,
    doubled or cut short; None when the file has none of those lines."""
    lines = data.split(b"\n")
    hits = [i for i, line in enumerate(lines) if any(t in line for t in TARGET_LINES)]
    if not hits:
        return None
    i = rng.choice(hits)
    kind = rng.random()
    if kind < 0.6:
        start = sum(len(line) + 1 for line in lines[:i])
        new, what = mutate_numbers(data, rng, (start, start + len(lines[i])))
        return new, "line %d: %s" % (i + 1, what)
    if kind < 0.75:
        return b"\n".join(lines[:i] + lines[i + 1:]), "line %d deleted" % (i + 1)
    if kind < 0.9:
        return b"\n".join(lines[:i] + [lines[i]] * 2 + lines[i + 1:]), "line %d doubled" % (i + 1)
    cut = rng.randrange(len(lines[i]) + 1)
    return b"\n".join(lines[:i] + [lines[i][:cut]] + lines[i + 1:]), "line %d cut at %d" % (i + 1, cut)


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


def with_states(control, read_flag, example):
    """The shortened example writing every state file at its end (cold, read flag 0) or
    starting from them on the third day for WARM_DAYS days (read flag 1); no tracer, whose
    stores are stacks of their own."""
    flag = str(read_flag).encode()
    for name in example[4]:
        control = re.sub(rb"(?m)^(" + re.escape(name.encode()) + rb"[^\n]*\n)\d+", rb"\g<1>3", control)
    control = re.sub(rb"(?m)^\d+(\s+number of tracers)", rb"0\1", control)
    control = re.sub(rb"(?m)^0(\s+read flag of the storage grids)", flag + rb"\1", control)
    control = re.sub(rb"(?m)^0(\s+grid read parameter: 0 = initial heads)", flag + rb"\1", control)
    if read_flag == 1:
        day = re.search(rb"(?m)^(\d+)\s+starting day", control)
        third = int(day.group(1)) + 2
        control = re.sub(rb"(?m)^\d+(\s+starting day)", str(third).encode() + rb"\1", control)
        control = re.sub(rb"(?m)^\d+(\s+end day)", str(third + WARM_DAYS - 1).encode() + rb"\1", control)
    return control


def copy_example(source, work, example):
    run_dir = os.path.join(work, "examples")
    shutil.copytree(source, run_dir, ignore=shutil.ignore_patterns(
        "output*", "Torvi_Diag.xml", "*.$$$", "modell_*.log", "modell.log"))
    os.makedirs(os.path.join(run_dir, example[2]), exist_ok=True)
    return run_dir


def program(args, example):
    return args.topmodel_exe if example[1] == "topmodel" else args.exe


def prepare_warm_start(args, example):
    """A copy of the examples whose grids/ holds the state files of a cold run of one example."""
    work = tempfile.mkdtemp(prefix="torvi_sweep_warm_")
    run_dir = copy_example(args.examples, work, example)
    ctl = os.path.join(run_dir, example[0])
    with open(ctl, "rb") as f:
        control = shorten(f.read())
    with open(ctl, "wb") as f:
        f.write(with_states(control, 0, example))
    p = subprocess.run([program(args, example), example[0]], cwd=run_dir, capture_output=True,
                       timeout=args.timeout * 5, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if p.returncode != 0:
        raise SystemExit("the cold run of %s for the warm-start cases ended with %d" % (example[0], p.returncode))
    out = os.path.join(run_dir, example[2])
    states = [n for n in example[4] + [example[3]] if os.path.exists(os.path.join(out, n))]
    for name in states:
        shutil.copy(os.path.join(out, name), os.path.join(run_dir, "grids", name))
    with open(ctl, "wb") as f:
        f.write(with_states(control, 1, example))
    shutil.rmtree(out)
    return work, run_dir, [n for n in states if n != example[3]]


def non_finite_outputs(run_dir, output, before):
    """Text files a finished run wrote that hold 'nan' or 'inf': every file of its output
    directory and the files it wrote into its working directory (level-volume and
    stage-discharge tables), not the diagnostics file, the logs or the preprocessed copy."""
    found = []
    out = os.path.join(run_dir, output)
    files = [os.path.join(output, n) for n in sorted(os.listdir(out))] if os.path.isdir(out) else []
    files += [n for n in sorted(os.listdir(run_dir)) if n not in before
              and os.path.isfile(os.path.join(run_dir, n)) and n != "Torvi_Diag.xml"
              and not n.endswith(".$$$") and not n.endswith(".log")]
    for name in files:
        with open(os.path.join(run_dir, name), "rb") as f:
            data = f.read()
        if b"\0" not in data and NON_FINITE.search(data):  # binary grids are not text
            found.append(name)
    return found


def run_case(args, seed, case):
    rng = random.Random("%d:%d" % (seed, case))
    work = tempfile.mkdtemp(prefix="torvi_sweep_")
    try:
        index = rng.randrange(len(EXAMPLES))
        example = EXAMPLES[index]
        warm_dir, states = args.warm[index]
        warm = warm_dir is not None and rng.random() < args.warm_share
        run_dir = copy_example(warm_dir if warm else args.examples, work, example)
        ctl_name = example[0]
        ctl = os.path.join(run_dir, ctl_name)
        with open(ctl, "rb") as f:
            control = f.read() if warm else shorten(f.read())
        with open(ctl, "wb") as f:
            f.write(control)
        if warm:
            target = os.path.join("grids", example[3] if rng.random() < 0.4 or not states else rng.choice(states))
        else:
            grids = sorted(os.path.join("grids", g) for g in os.listdir(os.path.join(run_dir, "grids")))
            target = ctl_name if rng.random() < 0.6 or not grids else rng.choice(grids)
        path = os.path.join(run_dir, target)
        with open(path, "rb") as f:
            data = f.read()
        sections = [n for n in TABLE_SECTIONS if section_span(data, n)] if target == ctl_name else []
        targeted = None
        if warm and target.endswith(example[3]) and rng.random() < 0.5:
            targeted = mutate_target_line(data, rng)
        if targeted:
            data, what = targeted
        elif sections and rng.random() < 0.5:
            # a number of a parameter table or of a section of the lateral and routing modules
            section = rng.choice(sections)
            data, what = mutate_numbers(data, rng, section_span(data, section))
            what = "%s %s" % (section.decode(), what)
        elif warm and rng.random() < 0.7:
            data, what = mutate_numbers(data, rng, skip_nodata=True)
        else:
            data, what = mutate(target, data, rng)
        with open(path, "wb") as f:
            f.write(data)
        before = set(os.listdir(run_dir))
        env = dict(os.environ, OMP_NUM_THREADS="2",
                   ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        try:
            p = subprocess.run([program(args, example), ctl_name], cwd=run_dir, env=env, capture_output=True,
                               timeout=args.timeout)
        except subprocess.TimeoutExpired:
            return case, "slow", ctl_name + " " + target, what, ""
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
        if p.returncode == 0:
            bad = non_finite_outputs(run_dir, example[2], before)
            if bad:
                problems.append("exit 0 with non-finite numbers in " + ", ".join(bad))
        status = "ok %d" % p.returncode if not problems else "FINDING " + ", ".join(problems)
        target = ctl_name + (" warm " if warm else " ") + target
        tail = "" if not problems else "\n".join(out.splitlines()[-15:])
        return case, status, target, what, tail
    finally:
        shutil.rmtree(work, ignore_errors=True)


SETTING_VALUES = ["0", "-1", "1e30", "-1e30"]
INTEGER_TOKEN = re.compile(rb"^[-+]?\d+$")
SETTING_TOKEN = re.compile(rb"[^\s=;{}()]+")
DATED_ROW = re.compile(rb"(?m)^\s*\d{4}\s+\d+\s+\d+\s+\d+\s")
SIGNED_NUMBER = re.compile(rb"(?<![A-Za-z_.\d])-\d+(\.\d+)?([eE][-+]?\d+)?")


def is_number(token):
    try:
        float(token)
    except ValueError:
        return False
    return token.lower().lstrip(b"+-") not in (b"nan", b"inf", b"infinity")


WORD = re.compile(rb"^[A-Za-z][A-Za-z-]*[,:]?$")


def setting_part(line):
    """Length of the part of a line holding settings: up to its explanation (a word ending
    with ':' or ',' or an opening parenthesis, or two words not followed by '=')."""
    words = list(re.finditer(rb"\S+", line))
    for i, m in enumerate(words):
        w = m.group()
        if w.startswith(b"(") or (WORD.match(w) and w[-1:] in (b":", b",")):
            return m.start()
        if WORD.match(w) and i + 1 < len(words) and WORD.match(words[i + 1].group()) \
                and not (i + 2 < len(words) and words[i + 2].group() == b"="):
            return m.start()
    return len(line)


def numeric_settings(control):
    """(section, line number, key, span) of every number of the control file's lines
    that are not comments; the key is the line's text, the token marked by its position."""
    settings = []
    section = "(head)"
    at = 0
    for number, line in enumerate(control.split(b"\n"), 1):
        text = line.strip()
        if text.startswith(b"["):
            section = text.split(b"]")[0].lstrip(b"[").decode("latin-1")
        elif text and not text.startswith(b"#"):
            end = setting_part(line)
            tokens = [m for m in SETTING_TOKEN.finditer(line[:end]) if is_number(m.group())]
            for k, m in enumerate(tokens):
                key = " ".join(line.decode("latin-1").split())[:70]
                if len(tokens) > 1:
                    key += " (number %d)" % (k + 1)
                settings.append((section, number, key, (at + m.start(), at + m.end())))
        at += len(line) + 1
    return settings


def largest_discharge(out_dir):
    """Largest routed discharge of the dated rows of the discharge table, None without one."""
    path = os.path.join(out_dir, "discharge.stat")
    if not os.path.exists(path):
        return None
    best = None
    for row in DATED_ROW.finditer(open(path, "rb").read()):
        pass
    data = open(path, "rb").read()
    for line in data.split(b"\n"):
        if DATED_ROW.match(line + b" "):
            for v in line.split()[4:]:
                try:
                    x = float(v)
                except ValueError:
                    continue
                if x != -9999.0 and (best is None or x > best):
                    best = x
    return best


def steps_computed(out_dir):
    """Dated rows of the longest table of the output directory (the steps it holds)."""
    rows = 0
    if os.path.isdir(out_dir):
        for name in os.listdir(out_dir):
            if name.endswith(".stat"):
                with open(os.path.join(out_dir, name), "rb") as f:
                    rows = max(rows, len(DATED_ROW.findall(f.read())))
    return rows


def negative_storages(out_dir, storage_file):
    """Negative numbers (other than the no-data mark) in the storage content file and the
    storage grids (names holding "stor") a run wrote."""
    count = 0
    names = [storage_file] + [n for n in os.listdir(out_dir) if "stor" in n and n.endswith(".asc")] \
        if os.path.isdir(out_dir) else []
    for name in names:
        path = os.path.join(out_dir, name)
        if not os.path.exists(path):
            continue
        data = open(path, "rb").read()
        # the method of an irrigated cell's rule, written before its line's note, is no storage
        # (0 or below: the cell has no rule)
        data = re.sub(rb"-?\d+(?=\(row, column, irrigation in progress)", b"", data)
        if name.endswith(".asc"):
            data = b"\n".join(data.split(b"\n")[6:])  # past the header
        count += sum(1 for m in SIGNED_NUMBER.finditer(data) if float(m.group()) != -9999.0)
    return count


def run_setting(args, example, mutation):
    """One run of the shortened example with one setting replaced; its class and record."""
    work = tempfile.mkdtemp(prefix="torvi_settings_")
    try:
        run_dir = copy_example(args.examples, work, example)
        ctl = os.path.join(run_dir, example[0])
        with open(ctl, "rb") as f:
            control = shorten(f.read())
        if mutation:
            (a, b), value = mutation
            control = control[:a] + value.encode() + control[b:]
        with open(ctl, "wb") as f:
            f.write(control)
        env = dict(os.environ, OMP_NUM_THREADS="1", ASAN_OPTIONS="detect_leaks=0")
        out_dir = os.path.join(run_dir, example[2])
        def limit():
            if args.address_limit:
                size = args.address_limit * 1024
                resource.setrlimit(resource.RLIMIT_AS, (size, size))
        try:
            p = subprocess.run([program(args, example), example[0]], cwd=run_dir, env=env,
                               capture_output=True, timeout=args.timeout, preexec_fn=limit)
        except subprocess.TimeoutExpired:
            return {"class": "hang", "steps": steps_computed(out_dir)}
        out = (p.stdout + p.stderr).decode("latin-1")
        fatal = next((l.strip() for l in out.splitlines() if "FATAL" in l), "") or \
            next((l.strip() for l in out.splitlines() if "error" in l.lower()), "")
        steps = steps_computed(out_dir)
        record = {"status": p.returncode, "fatal": fatal[:200], "steps": steps,
                  "discharge": largest_discharge(out_dir),
                  "negative": negative_storages(out_dir, example[3])}
        if p.returncode < 0 or p.returncode == 134 or "ERROR: AddressSanitizer" in out \
                or "runtime error:" in out:
            record["class"] = "crash"
            record["fatal"] = record["fatal"] or "\n".join(out.splitlines()[-3:])
        elif p.returncode == 103 or "bad_alloc" in out:
            record["class"] = "memory"
            record["fatal"] = record["fatal"] or "\n".join(out.splitlines()[-3:])
        elif p.returncode == 0:
            record["class"] = "ran"
        else:
            record["class"] = "late" if steps else "refused"
        return record
    finally:
        shutil.rmtree(work, ignore_errors=True)


def settings_sweep(args):
    examples = [e for e in EXAMPLES if not args.examples_only or e[0] in args.examples_only.split(",")]
    first = [s for s in args.sections_first.split(",") if s] if args.sections_first else []
    skip = set(s for s in args.skip_sections.split(",") if s)
    only = set(s for s in args.sections_only.split(",") if s)
    counts_extra = [v for v in args.count_values.split(",") if v]
    cases, base = [], {}
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for example, record in zip(examples, pool.map(lambda e: run_setting(args, e, None), examples)):
            if record["class"] != "ran":
                raise SystemExit("the unchanged %s ended %s" % (example[0], record))
            base[example[0]] = record
            print("unchanged %s: largest discharge %s, negative storages %d" % (
                example[0], record["discharge"], record["negative"]))
    for example in examples:
        with open(os.path.join(args.examples, example[0]), "rb") as f:
            control = shorten(f.read())
        for section, line, key, span in numeric_settings(control):
            if section in skip or (only and section not in only):
                continue
            values = list(SETTING_VALUES)
            if INTEGER_TOKEN.match(control[span[0]:span[1]]):
                values += counts_extra
            for value in values:
                rank = first.index(section) if section in first else len(first)
                cases.append((rank, example, section, line, key, span, value))
    cases.sort(key=lambda c: c[0])  # stable: file and line order within a rank
    print("settings cases: %d" % len(cases))
    sys.stdout.flush()
    bad = 0
    counts = {}
    findings = open(args.findings, "a") if args.findings else None

    def one(case):
        _, example, section, line, key, span, value = case
        return case, run_setting(args, example, (span, value))

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for case, record in pool.map(one, cases):
            _, example, section, line, key, span, value = case
            b = base[example[0]]
            kind = record["class"]
            result = kind
            if kind == "ran":
                q = record["discharge"]
                if q is not None and b["discharge"] and q > args.discharge_factor * max(b["discharge"], 1e-9):
                    kind = result = "ran to 0, water created"
                    result += " (largest discharge %.6g against %.6g unchanged)" % (q, b["discharge"])
                elif record["negative"] > b["negative"]:
                    kind = result = "ran to 0, negative storages"
                    result += " (%d negative values, %d unchanged)" % (record["negative"], b["negative"])
                else:
                    result += " (largest discharge %s against %s)" % (q, b["discharge"])
            elif kind == "refused":
                result += " (status %d: %s)" % (record["status"], record["fatal"])
            elif kind == "late":
                result = "failed after %d steps (status %d: %s)" % (record["steps"], record["status"],
                                                                    record["fatal"])
            elif kind == "crash":
                result = "crash (status %d: %s)" % (record["status"], record["fatal"])
            elif kind == "memory":
                result = "out of memory (status %d after %d steps: %s)" % (record["status"], record["steps"],
                                                                          record["fatal"])
            else:
                result = "hang (over %g s, %d steps)" % (args.timeout, record["steps"])
            counts[kind] = counts.get(kind, 0) + 1
            text = "%s [%s] line %d `%s` = %s: %s" % (example[0], section, line, key, value, result)
            if kind not in ("ran", "refused"):
                bad += 1
                print("FINDING " + text)
                if findings:
                    findings.write("- " + text + "\n")
                    findings.flush()
            elif args.verbose:
                print(text)
            sys.stdout.flush()
    print("settings cases %d, findings %d, classes %s" % (len(cases), bad, sorted(counts.items())))
    return 1 if bad else 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default=os.path.join(source, "build", "asan", "torvi-richards"))
    ap.add_argument("--topmodel-exe", default=os.path.join(source, "build", "asan", "torvi-topmodel"))
    ap.add_argument("--examples", default=os.path.join(source, "examples"))
    ap.add_argument("--cases", type=int, default=200)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--warm-share", type=float, default=0.3,
                    help="share of the cases that mutate a warm start's storage file or state grids")
    ap.add_argument("--replay", help="seed:case of one case to run again")
    ap.add_argument("--verbose", action="store_true", help="list every case, not only the findings")
    ap.add_argument("--settings", action="store_true",
                    help="set every numeric setting of the control files in turn to 0, -1, 1e30 and -1e30")
    ap.add_argument("--findings", help="file the settings sweep appends its findings to")
    ap.add_argument("--sections-first", default="", help="sections (comma-separated) the settings sweep runs first")
    ap.add_argument("--skip-sections", default="", help="sections (comma-separated) the settings sweep leaves out")
    ap.add_argument("--examples-only", default="", help="control files (comma-separated) the settings sweep uses")
    ap.add_argument("--sections-only", default="", help="sections (comma-separated) the settings sweep alone runs")
    ap.add_argument("--count-values", default="",
                    help="values (comma-separated) the settings sweep also gives every integer setting")
    ap.add_argument("--address-limit", type=int, default=0,
                    help="address space of each settings run, kilobytes (0: no limit)")
    ap.add_argument("--discharge-factor", type=float, default=10.0,
                    help="a run ending 0 whose largest routed discharge exceeds the unchanged run's by this "
                         "factor is a finding")
    args = ap.parse_args()
    args.exe = os.path.abspath(args.exe)
    args.topmodel_exe = os.path.abspath(args.topmodel_exe)
    if args.settings:
        return settings_sweep(args)
    args.warm = [(None, [])] * len(EXAMPLES)
    works = []
    try:
        if args.warm_share > 0:
            args.warm = []
            for example in EXAMPLES:
                work, run_dir, states = prepare_warm_start(args, example)
                works.append(work)
                args.warm.append((run_dir, states))
        return sweep(args)
    finally:
        for work in works:
            shutil.rmtree(work, ignore_errors=True)


def sweep(args):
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
                if args.verbose:
                    print("%d:%d %s: %s: %s" % (args.seed, case, status, target, what))
                    sys.stdout.flush()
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

#!/usr/bin/env python3
"""Source files and functions that are too long to read in one sitting.

Lists the C++ source files (*.cpp, *.h) of the model's folders that have more
than --max-file lines (default 900) and the function definitions that span
more than --max-function lines (default 150), longest first.

    tools/size_limits.py [--max-file N] [--max-function N] [--allow FILE] [folder ...]

Folders default to every top-level folder of the tree except tests/, build/,
docs/ and examples/. A function's length runs from the first line of its
signature to its closing brace, both included. Functions are found by brace
matching on the text with comments, strings and preprocessor lines blanked
out: a "{" at namespace or class scope whose head (the text since the last
";", "{" or "}") holds a parameter list opens a function body; lambdas and
blocks inside a body count towards the enclosing function. Macros that open
braces, or unbalanced braces under #if, can confuse the count.

--allow names functions that may stay longer (the numerical kernels whose
length is justified), one "path:function" a line, "#" starting a comment;
they are listed apart and do not count as findings.

Exit status: 0 when nothing exceeds the limits (allowed functions aside),
1 otherwise, 2 on bad usage.
"""

import argparse
import os
import re
import sys

SKIP_DIRS = {"tests", "build", "docs", "examples", ".git"}
CONTROL = {"if", "for", "while", "switch", "catch", "do", "else", "try", "return"}
TYPE_KEYS = ("class", "struct", "union", "enum")


def blank_out(text):
    """Comments, string and character literals and preprocessor lines become
    spaces; line breaks stay, so that offsets keep their line numbers."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # a preprocessor line, with its continuations
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:i + 20])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            j = text.find(close, i + len(m.group(0)))
            j = n if j < 0 else j + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c in "\"'":
            # a digit separator (1'000) is not a character literal
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + (c if j - 1 > i else ""))
            i = j
            continue
        if c == "\n":
            line_start = True
        out.append(c)
        i += 1
    return "".join(out)


def function_name(head):
    """The qualified name before the parameter list of a definition head."""
    h = re.sub(r"\s+", " ", head)
    m = re.search(r"operator\s*(\(\)|\[\]|[^\s(]+)\s*\(", h)
    if m:
        before = h[:m.start()]
        q = re.search(r"([\w:~]*?)(::)?\s*$", before)
        prefix = (q.group(1) + "::") if q and q.group(2) else ""
        return prefix + "operator" + m.group(1)
    depth = 0
    for k, ch in enumerate(h):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif ch == "(" and depth == 0:
            return qualified_id_before(h, k) or h[:k].strip()[-60:]
    return h.strip()[:60]


def qualified_id_before(h, k):
    """The qualified name (Foo<T>::Bar, ~Foo) that ends just before h[k]."""
    j = k
    while j > 0 and h[j - 1] == " ":
        j -= 1
    end = j
    angle = 0
    while j > 0:
        ch = h[j - 1]
        if ch == ">":
            angle += 1
        elif ch == "<":
            angle -= 1
        elif angle == 0 and not (ch.isalnum() or ch in "_:~"):
            break
        j -= 1
    return h[j:end].strip()


def is_function_head(head):
    h = head.strip()
    if "(" not in h:
        return False
    first = re.match(r"[A-Za-z_]\w*", h)
    if first and first.group(0) in CONTROL:
        return False
    outside = re.sub(r"operator\s*[^\s(]*\s*\(", "operator(", h)
    depth = 0
    for k, ch in enumerate(outside):
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif ch == "=" and depth == 0:
            prev = outside[k - 1] if k else ""
            nxt = outside[k + 1] if k + 1 < len(outside) else ""
            if prev not in "=!<>" and nxt != "=":
                return False  # an initialiser (a lambda or braced list assigned at namespace scope)
    return True


def in_init_list(head):
    """The head of a constructor is in its initialiser list and the brace
    initialises a member (": a_{1}, b_{x}")."""
    h = head.rstrip()
    if not re.search(r"\)\s*(noexcept\s*)?:(?!:)", h):
        return False
    return bool(re.search(r"[\w>]$", h)) and not re.search(r"\b(const|noexcept|override|final|try)$", h)


def scan_functions(text):
    """(name, first line, last line) of every function definition."""
    clean = blank_out(text)
    results = []
    stack = []  # kinds of the open braces: "ns", "type", "func", "block", "init"
    head_start = 0
    func_open = None  # (name, first line) of the function being read
    depth_in_func = 0
    line_of = lambda off: clean.count("\n", 0, off) + 1
    i = 0
    n = len(clean)
    while i < n:
        c = clean[i]
        if c == "{":
            if func_open is not None:
                depth_in_func += 1
                i += 1
                continue
            head = clean[head_start:i]
            scope_is_outer = all(k in ("ns", "type") for k in stack)
            words = head.split()
            kind = "block"
            if re.search(r"\bnamespace\b", head) or re.search(r'\bextern\s+"', head):
                kind = "ns"
            elif scope_is_outer and in_init_list(head):
                kind = "init"
            elif scope_is_outer and is_function_head(head):
                kind = "func"
            elif any(w in TYPE_KEYS for w in words[:4]) or re.search(r"\b(class|struct|union|enum)\b[^()]*$", head):
                kind = "type"
            if kind == "func":
                stripped = head.lstrip()
                first_line = line_of(head_start + (len(head) - len(stripped)))
                func_open = (function_name(head), first_line)
                depth_in_func = 1
            stack.append(kind)
            if kind != "init":
                head_start = i + 1
        elif c == "}":
            if func_open is not None:
                depth_in_func -= 1
                if depth_in_func == 0:
                    results.append((func_open[0], func_open[1], line_of(i)))
                    func_open = None
                    stack.pop()
                    head_start = i + 1
                i += 1
                continue
            kind = stack.pop() if stack else "block"
            if kind != "init":
                head_start = i + 1
        elif c == ";" and func_open is None:
            head_start = i + 1
        elif c in ":" and func_open is None:
            # an access label ends the head ("public:"), a scope "::" does not
            before = clean[head_start:i].strip()
            if before in ("public", "private", "protected") and not clean.startswith("::", i):
                head_start = i + 1
        i += 1
    return results


def source_files(root, folders):
    for folder in folders:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
            for f in sorted(filenames):
                if f.endswith((".cpp", ".h")):
                    yield os.path.join(dirpath, f)


def read_allow(path):
    allowed = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                allowed.add(line)
    return allowed


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--max-file", type=int, default=900, help="longest file allowed, lines")
    parser.add_argument("--max-function", type=int, default=150, help="longest function allowed, lines")
    parser.add_argument("--allow", help="file of path:function entries that may stay longer")
    parser.add_argument("folders", nargs="*", help="folders to read (default: all but tests and build)")
    args = parser.parse_args(argv)

    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    folders = args.folders or sorted(
        d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and d not in SKIP_DIRS
        and not d.startswith("."))
    allowed = read_allow(args.allow) if args.allow else set()

    long_files, long_functions, allowed_functions = [], [], []
    for path in source_files(root, folders):
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        if lines > args.max_file:
            long_files.append((lines, rel))
        for name, first, last in scan_functions(text):
            length = last - first + 1
            if length > args.max_function:
                entry = (length, rel, first, name)
                (allowed_functions if f"{rel}:{name}" in allowed else long_functions).append(entry)

    print(f"files over {args.max_file} lines: {len(long_files)}")
    for lines, rel in sorted(long_files, key=lambda e: (-e[0], e[1])):
        print(f"  {lines:5d}  {rel}")
    print(f"functions over {args.max_function} lines: {len(long_functions)}")
    for length, rel, first, name in sorted(long_functions, key=lambda e: (-e[0], e[1], e[2])):
        print(f"  {length:5d}  {rel}:{first}  {name}")
    if allowed_functions:
        print(f"allowed longer functions (--allow): {len(allowed_functions)}")
        for length, rel, first, name in sorted(allowed_functions, key=lambda e: (-e[0], e[1], e[2])):
            print(f"  {length:5d}  {rel}:{first}  {name}")
    return 1 if long_files or long_functions else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

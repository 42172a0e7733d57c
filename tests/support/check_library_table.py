#!/usr/bin/env python3
"""Checks that the library tables of docs/architecture.md name exactly the libraries the
build defines.

check_library_table.py ROOT    compares the tables with every zx_library of ROOT's build
                               files; prints each library missing from the tables and each
                               table entry that is no library; exit 1 if any
check_library_table.py --self-test    runs the check on small trees with known faults

A table row counts when its first cell is one name in backticks (| `ge_base` | ... |) and
it sits under a "## Libraries" heading of the document, down to the next "## " heading.
The build's libraries are the zx_library targets of the CMakeLists.txt files outside
tests/ and bench/ (their support libraries are no part of the program) and outside build
trees (folders holding a CMakeCache.txt).
"""
import os
import re
import sys
import tempfile

DOCUMENT = os.path.join("docs", "architecture.md")
ROW = re.compile(r"^\|\s*`([A-Za-z0-9_]+)`\s*\|")
LIBRARY = re.compile(r"\bzx_library\s*\(\s*([A-Za-z0-9_]+)")
SKIPPED = {"tests", "bench", ".git"}


def table_entries(text):
    """Library names of the table rows under the "## Libraries" headings, with the line of
    each; a name listed twice is returned twice."""
    entries = []
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("## "):
            inside = line[3:].strip().startswith("Libraries")
            continue
        match = ROW.match(line) if inside else None
        if match:
            entries.append((match.group(1), number))
    return entries


def strip_comment(line):
    quoted = False
    for i, c in enumerate(line):
        if c == '"':
            quoted = not quoted
        elif c == "#" and not quoted:
            return line[:i]
    return line


def build_libraries(root):
    """{library: build file} of every zx_library of the tree."""
    found = {}
    for base, dirs, names in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel == ".":
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED)
        dirs[:] = sorted(d for d in dirs
                         if not os.path.exists(os.path.join(base, d, "CMakeCache.txt")))
        if "CMakeLists.txt" not in names:
            continue
        path = os.path.join(base, "CMakeLists.txt")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = "\n".join(strip_comment(line) for line in f.read().splitlines())
        for name in LIBRARY.findall(text):
            found[name] = os.path.relpath(path, root)
    return found


def check(root):
    """The faults of the tree: one line each."""
    path = os.path.join(root, DOCUMENT)
    if not os.path.exists(path):
        return [f"{DOCUMENT}: missing"]
    with open(path, encoding="utf-8") as f:
        entries = table_entries(f.read())
    if not entries:
        return [f"{DOCUMENT}: no library table (rows | `name` | ... | under '## Libraries')"]
    libraries = build_libraries(root)
    faults = []
    seen = {}
    for name, line in entries:
        if name in seen:
            faults.append(f"{DOCUMENT}:{line}: `{name}` is listed again (first on line "
                          f"{seen[name]})")
            continue
        seen[name] = line
        if name not in libraries:
            faults.append(f"{DOCUMENT}:{line}: `{name}` is no library of the build")
    for name in sorted(set(libraries) - set(seen)):
        faults.append(f"{libraries[name]}: library `{name}` is missing from the table of "
                      f"{DOCUMENT}")
    return faults


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


DOC = """# Map

## Layers

| layer | folders |
|---|---|
| `engine` | `engine/*` |

## Libraries

| library | folder |
|---|---|
| `ge_math` | `engine/math` |
| `ge_base` | `engine/base` |

## Seams

| seam | library |
|---|---|
| `FileSource` | `ge_base` |
"""
BUILD = {
    "engine/math/CMakeLists.txt": "zx_library(ge_math SOURCES Vec2.cpp)\n",
    "engine/base/CMakeLists.txt": "# zx_library(ge_old) was here\n"
                                  "zx_library(ge_base\n  SOURCES Ref.cpp\n"
                                  "  PUBLIC_LIBS ge_math)\n",
    "tests/engine/CMakeLists.txt": "zx_library(zx_test_engine SOURCES a.cpp)\n",
    "bench/CMakeLists.txt": "zx_library(zx_bench_support SOURCES b.cpp)\n",
}


def self_test():
    # (files over the good tree, number of faults, a text each fault list must hold)
    cases = [
        ({}, 0, ""),
        ({"engine/2d/CMakeLists.txt": "zx_library(ge_2d SOURCES Node.cpp)\n"}, 1,
         "`ge_2d` is missing"),
        ({DOCUMENT: DOC.replace("| `ge_base` | `engine/base` |\n",
                                "| `ge_base` | `engine/base` |\n| `ge_gone` | - |\n")}, 1,
         "`ge_gone` is no library"),
        ({DOCUMENT: DOC.replace("| `ge_math` | `engine/math` |\n", "")}, 1,
         "`ge_math` is missing"),
        ({DOCUMENT: DOC + "\n## Libraries of the program\n\n| `ge_math` | again |\n"}, 1,
         "listed again"),
        ({DOCUMENT: DOC.replace("## Libraries", "## Other")}, 1, "no library table"),
        ({"build/test/CMakeCache.txt": "",
          "build/test/x/CMakeLists.txt": "zx_library(ge_generated)\n"}, 0, ""),
        ({"engine/base/CMakeLists.txt": "zx_library( ge_base SOURCES Ref.cpp)\n"
                                        "zx_library(ge_extra SOURCES More.cpp)\n"}, 1,
         "`ge_extra` is missing"),
    ]
    failed = 0
    for number, (changes, expected, text) in enumerate(cases):
        with tempfile.TemporaryDirectory() as root:
            files = dict(BUILD, **{DOCUMENT: DOC})
            files.update(changes)
            write_tree(root, files)
            faults = check(root)
        if len(faults) != expected or (text and not any(text in f for f in faults)):
            failed += 1
            print(f"case {number}: expected {expected} fault(s) with '{text}', got {faults}")
    print("self-test:", "failed" if failed else "passed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s): the library table of {DOCUMENT} and the build differ")
        return 1
    print(f"{DOCUMENT}: the library table names every library of the build")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

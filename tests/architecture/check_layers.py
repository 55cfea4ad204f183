#!/usr/bin/python3
"""Checks that the code keeps the layering that the build and the docs state.

Three sources must agree:
  - each src/NAME/CMakeLists.txt, whose corvalen_subsystem(NAME DEPS ...) call
    names the subsystems (corvalen_X) and outside libraries (PkgConfig::X)
    that NAME may use;
  - the includes of src/NAME's files: `#include "X/..."` of another subsystem
    X, and the headers of the outside libraries that only some subsystems
    link (<pulse/...>, <webkit2/...>, <curl/curl.h>, ...);
  - the dependency table in docs/architecture.md, one row per subsystem.

A product file may include only what its folder's DEPS declare; a test or
benchmark file (*_test.cpp, *_bench.cpp) also what TEST_DEPS declare, and the
test support (support/...). The subsystem graph must have no cycle. Every
finding names the file and line, or the CMake file or table row, and what is
missing. Exits 1 on any finding.

Usage: check_layers.py [REPOSITORY_ROOT]   (default: this file's repository)
"""

import pathlib
import re
import sys

# Outside libraries whose headers tell which link they need, by the
# pkg-config target the CMake files name. Standard, POSIX and Linux headers
# and the libraries every subsystem gets through core (fmt, nlohmann) are
# not checked.
LIBRARY_HEADERS = [
    (re.compile(r"^pulse/"), "PULSE"),
    (re.compile(r"^(webkit2|gtk|gdk|JavaScriptCore|libsoup)/"), "WEBKIT"),
    (re.compile(r"^libsecret/"), "SECRET"),
    (re.compile(r"^(glib\.h|glib-object\.h|glib/|gio/|gobject/)"), "GLIB"),
    (re.compile(r"^curl/"), "CURL"),
    (re.compile(r"^sodium(\.h|/)"), "SODIUM"),
    (re.compile(r"^archive(_entry)?\.h$"), "ARCHIVE"),
    (re.compile(r"^sndfile\.h$"), "SNDFILE"),
    (re.compile(r"^httplib\.h$"), "HTTPLIB"),
]
# GTK and WebKit's pkg-config target carries GLib's include folders too.
IMPLIED = {"WEBKIT": {"GLIB"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CALL = re.compile(r"corvalen_subsystem\s*\(([^)]*)\)", re.S)
KEYWORD = re.compile(r"^[A-Z][A-Z_]*$")


class Subsystem:
    def __init__(self, name, cmake):
        self.name = name
        self.cmake = cmake
        self.deps = set()  # subsystems
        self.libraries = set()  # pkg-config targets
        self.test_deps = set()
        self.test_libraries = set()


def read_subsystems(src):
    """The subsystems by folder name, from each folder's corvalen_subsystem call."""
    subsystems = {}
    findings = []
    for cmake in sorted(src.glob("*/CMakeLists.txt")):
        text = re.sub(r"#[^\n]*", "", cmake.read_text(encoding="utf-8"))
        call = CALL.search(text)
        if not call:
            findings.append(f"{cmake}: no corvalen_subsystem(...) call")
            continue
        words = call.group(1).split()
        name = words[0]
        if name != cmake.parent.name:
            findings.append(f"{cmake}: corvalen_subsystem({name}) in folder {cmake.parent.name}")
        subsystem = Subsystem(cmake.parent.name, cmake)
        section = None
        for word in words[1:]:
            if KEYWORD.match(word):
                section = word
                continue
            testing = section == "TEST_DEPS"
            if word.startswith("corvalen_"):
                (subsystem.test_deps if testing else subsystem.deps).add(word.removeprefix("corvalen_"))
            elif word.startswith("PkgConfig::"):
                (subsystem.test_libraries if testing else subsystem.libraries).add(word.removeprefix("PkgConfig::"))
        subsystems[subsystem.name] = subsystem
    return subsystems, findings


def allowed_libraries(libraries):
    allowed = set(libraries)
    for library in libraries:
        allowed |= IMPLIED.get(library, set())
    return allowed


def check_includes(src, subsystems):
    findings = []
    folders = {path.name for path in src.iterdir() if path.is_dir()}
    for subsystem in subsystems.values():
        folder = src / subsystem.name
        files = sorted(p for p in folder.rglob("*") if p.suffix in (".cpp", ".h") and "testdata" not in p.parts)
        for path in files:
            testing = re.search(r"_(test|bench)\.cpp$", path.name) is not None
            deps = {subsystem.name} | subsystem.deps
            libraries = set(subsystem.libraries)
            if testing:
                deps |= {d for d in subsystem.test_deps}
                libraries |= subsystem.test_libraries
            libraries = allowed_libraries(libraries)
            relative = path.relative_to(src.parent)
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, header = match.groups()
                if quote == '"':
                    top = header.split("/", 1)[0]
                    if "/" in header and top in folders and top not in deps:
                        findings.append(
                            f"{relative}:{number}: includes \"{header}\", but {subsystem.cmake.relative_to(src.parent)}"
                            f" does not declare corvalen_{top}"
                        )
                    continue
                for pattern, library in LIBRARY_HEADERS:
                    if pattern.match(header) and library not in libraries:
                        findings.append(
                            f"{relative}:{number}: includes <{header}>, but {subsystem.cmake.relative_to(src.parent)}"
                            f" does not declare PkgConfig::{library}"
                        )
    return findings


def check_cycles(subsystems):
    findings = []
    state = {}

    def visit(name, path):
        if state.get(name) == "done":
            return
        if state.get(name) == "open":
            cycle = path[path.index(name):] + [name]
            findings.append("dependency cycle: " + " -> ".join(cycle))
            return
        state[name] = "open"
        for dep in sorted(subsystems[name].deps):
            if dep in subsystems:
                visit(dep, path + [name])
        state[name] = "done"

    for name in sorted(subsystems):
        visit(name, [])
    for subsystem in subsystems.values():
        for dep in sorted(subsystem.deps - set(subsystems)):
            findings.append(f"{subsystem.cmake}: corvalen_{dep} is no subsystem folder of src/")
    return findings


def names_in(cell):
    return {name for name in re.findall(r"`([^`]+)`", cell)}


def check_table(root, subsystems):
    """The table under "## Dependencies" in docs/architecture.md:
    | Subsystem | Depends on | Outside libraries (pkg-config) |"""
    doc = root / "docs" / "architecture.md"
    findings = []
    lines = doc.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index("## Dependencies")
    except ValueError:
        return [f"{doc.relative_to(root)}: no \"## Dependencies\" section"]
    rows = {}
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith("## "):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        rows[cells[0].strip("`")] = (number, names_in(cells[1]), names_in(cells[2]))
    where = doc.relative_to(root)
    for name in sorted(set(rows) - set(subsystems)):
        findings.append(f"{where}:{rows[name][0]}: row `{name}` names no subsystem folder of src/")
    for name, subsystem in sorted(subsystems.items()):
        if name not in rows:
            findings.append(f"{where}: the dependency table has no row `{name}`")
            continue
        number, deps, libraries = rows[name]
        if deps != subsystem.deps:
            findings.append(
                f"{where}:{number}: row `{name}` says it depends on {sorted(deps)},"
                f" {subsystem.cmake.relative_to(root)} declares {sorted(subsystem.deps)}"
            )
        if libraries != subsystem.libraries:
            findings.append(
                f"{where}:{number}: row `{name}` says it links {sorted(libraries)},"
                f" {subsystem.cmake.relative_to(root)} declares {sorted(subsystem.libraries)}"
            )
    return findings


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    src = root / "src"
    subsystems, findings = read_subsystems(src)
    findings += check_includes(src, subsystems)
    findings += check_cycles(subsystems)
    findings += check_table(root, subsystems)
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} layering finding(s)")
        return 1
    print(f"layering holds: {len(subsystems)} subsystems")
    return 0


if __name__ == "__main__":
    sys.exit(main())

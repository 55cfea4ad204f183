#!/usr/bin/python3
"""check_layers.py on small trees of its own: what it must find, and what it must let pass."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("check_layers.py")

TABLE = """# Architecture

## Dependencies

| Subsystem | Depends on | Outside libraries (pkg-config) |
|---|---|---|
| `core` | — | — |
| `platform` | `core` | `PULSE` |
| `store` | `core`, `platform` | — |

## Conventions
"""


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.folder.name)
        self.write("src/core/CMakeLists.txt", "corvalen_subsystem(core DEPS fmt::fmt Threads::Threads)\n")
        self.write("src/platform/CMakeLists.txt",
                   "corvalen_subsystem(platform\n  DEPS corvalen_core PkgConfig::PULSE)  # the audio server\n")
        self.write("src/store/CMakeLists.txt",
                   "corvalen_subsystem(store DEPS corvalen_core corvalen_platform\n  TEST_DEPS PkgConfig::GLIB)\n")
        self.write("src/core/error.h", "#pragma once\n#include <string>\n")
        self.write("src/platform/audio.cpp", '#include "platform/audio.h"\n#include <pulse/simple.h>\n')
        self.write("src/store/meta.cpp",
                   '#include "store/meta.h"\n\n#include "core/error.h"\n#include "platform/paths.h"\n')
        self.write("src/store/meta_test.cpp", '#include <glib.h>\n#include "store/meta.h"\n')
        self.write("docs/architecture.md", TABLE)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")

    def check(self):
        ran = subprocess.run([sys.executable, CHECK, self.root], capture_output=True, text=True, check=False)
        return ran.returncode, ran.stdout.splitlines()

    def test_a_tree_that_keeps_its_layers_passes(self):
        self.assertEqual(self.check(), (0, ["layering holds: 3 subsystems"]))

    def test_each_fault_is_named_where_it_is(self):
        cases = [
            ("a toolkit header the folder does not link",
             "src/store/meta.cpp", '#include "store/meta.h"\n#include <pulse/simple.h>\n',
             "src/store/meta.cpp:2: includes <pulse/simple.h>, but src/store/CMakeLists.txt"
             " does not declare PkgConfig::PULSE"),
            ("a subsystem the folder does not declare",
             "src/platform/audio.cpp", '#include <pulse/simple.h>\n\n#include "store/meta.h"\n',
             'src/platform/audio.cpp:3: includes "store/meta.h", but src/platform/CMakeLists.txt'
             " does not declare corvalen_store"),
            ("a test's own dependency in a product file",
             "src/store/index.h", "#pragma once\n#include <glib.h>\n",
             "src/store/index.h:2: includes <glib.h>, but src/store/CMakeLists.txt does not declare PkgConfig::GLIB"),
            ("a table row that differs from the CMake file",
             "docs/architecture.md", TABLE.replace("| `store` | `core`, `platform` |", "| `store` | `core` |"),
             "docs/architecture.md:9: row `store` says it depends on ['core'],"
             " src/store/CMakeLists.txt declares ['core', 'platform']"),
            ("a subsystem without a row",
             "docs/architecture.md", TABLE.replace("| `core` | — | — |\n", ""),
             "docs/architecture.md: the dependency table has no row `core`"),
        ]
        for what, relative, text, finding in cases:
            with self.subTest(what):
                path = self.root / relative
                before = path.read_text(encoding="utf-8") if path.exists() else None
                self.write(relative, text)
                status, lines = self.check()
                if before is None:
                    path.unlink()
                else:
                    self.write(relative, before)
                self.assertEqual(status, 1)
                self.assertEqual(lines, [finding, "1 layering finding(s)"])

    def test_a_cycle_is_named(self):
        self.write("src/platform/CMakeLists.txt",
                   "corvalen_subsystem(platform DEPS corvalen_core corvalen_store PkgConfig::PULSE)\n")
        self.write("docs/architecture.md", TABLE.replace("| `platform` | `core` |", "| `platform` | `core`, `store` |"))
        status, lines = self.check()
        self.assertEqual(status, 1)
        self.assertEqual(lines, ["dependency cycle: platform -> store -> platform", "1 layering finding(s)"])


if __name__ == "__main__":
    unittest.main()

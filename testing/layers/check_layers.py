#!/usr/bin/env python3
"""Checks the direction of dependencies between the hub's libraries, from their #include lines.

    check_layers.py <source root>     checks the tree; exit status 1 and one line per fault
    check_layers.py --self-test       checks small made-up trees with known faults

The rules: apps -> libs -> base. No file under libs/ includes anything of apps/ (whose headers
are included as "hub/..."); a library includes only itself and the libraries below it in
LAYERS; a library folder missing from LAYERS is a fault (place it there first); the public
headers of libs/framework (those directly in its folder) include no window system; no header
of a library spells `std::expected<`: results are `base::Result` (libs/base/result.hpp, which
defines it, is the one exception)."""

import os
import re
import sys
import tempfile
import unittest

# Each library and the libraries it may use. Keep it in step with the READMEs and CMake.
LAYERS = {
    "base": set(),
    "framework": {"base"},
    "native-surface": {"base"},
    "tools": {"base"},
    "auth": {"base"},
    "desktop-os": {"base"},
    "telemetry": {"base"},
    "editor-host": {"base", "native-surface", "tools"},
}
APP_PREFIXES = ("hub/", "apps/")
WINDOW_SYSTEM = re.compile(r"^(gtk|gdk|webkit2|glib|gio|libsoup|X11)[/.-]|^framework/gtk/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE = (".hpp", ".cpp", ".h", ".hpp.in", ".cpp.in")
BARE_EXPECTED = re.compile(r"\bstd::expected\s*<")
RESULT_HEADER = os.path.join("libs", "base", "result.hpp")


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def bare_expected(path):
    """The numbers of the lines of `path` whose code (not comment) spells std::expected<."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return [n for n, line in enumerate(f, 1) if BARE_EXPECTED.search(line.split("//", 1)[0])]


def check(root):
    """The faults of the tree at `root`, as texts."""
    faults = []
    libs = os.path.join(root, "libs")
    for lib in sorted(os.listdir(libs)):
        folder = os.path.join(libs, lib)
        if not os.path.isdir(folder):
            continue
        if lib not in LAYERS:
            faults.append(f"libs/{lib}: a library that check_layers.py does not place")
            continue
        allowed = LAYERS[lib] | {lib}
        for dirpath, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                public_framework = lib == "framework" and dirpath == folder and name.endswith(".hpp")
                if name.endswith(".hpp") and shown != RESULT_HEADER:
                    for line in bare_expected(path):
                        faults.append(f"{shown}:{line}: std::expected in a library header (use base::Result)")
                for kind, target in includes(path):
                    if target.startswith(APP_PREFIXES):
                        faults.append(f"{shown}: includes {target} of apps/")
                        continue
                    if public_framework and WINDOW_SYSTEM.search(target):
                        faults.append(f"{shown}: a public framework header includes {target}")
                    if kind != '"':
                        continue
                    top = target.split("/", 1)[0]
                    if top in LAYERS and top not in allowed:
                        faults.append(f"{shown}: {lib} may not use {top} ({target})")
    return faults


class SelfTest(unittest.TestCase):
    def tree(self, files):
        self.dir = tempfile.TemporaryDirectory()
        for path, text in files.items():
            full = os.path.join(self.dir.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return self.dir.name

    def test_faults_are_found_and_clean_trees_pass(self):
        cases = [
            ({"libs/base/a.hpp": '#include "base/b.hpp"\n#include <vector>\n'}, []),
            ({"libs/tools/a.cpp": '#include "base/x.hpp"\n#include "tools/y.hpp"\n'}, []),
            ({"libs/editor-host/a.cpp": '#include "native-surface/s.hpp"\n#include "tools/launch.hpp"\n'}, []),
            ({"libs/framework/gtk/w.cpp": "#include <gtk/gtk.h>\n"}, []),
            ({"libs/base/a.hpp": '#include "hub/log.hpp"\n'}, ["libs/base/a.hpp: includes hub/log.hpp of apps/"]),
            ({"libs/tools/a.hpp": '  #  include "framework/app.hpp"\n'},
             ["libs/tools/a.hpp: tools may not use framework (framework/app.hpp)"]),
            ({"libs/base/x_test.cpp": '#include "tools/error.hpp"\n'},
             ["libs/base/x_test.cpp: base may not use tools (tools/error.hpp)"]),
            ({"libs/native-surface/sub/a.cpp": '#include "editor-host/e.hpp"\n'},
             ["libs/native-surface/sub/a.cpp: native-surface may not use editor-host (editor-host/e.hpp)"]),
            ({"libs/framework/app.hpp": "#include <webkit2/webkit2.h>\n"},
             ["libs/framework/app.hpp: a public framework header includes webkit2/webkit2.h"]),
            ({"libs/framework/app.hpp": '#include "framework/gtk/internal.hpp"\n'},
             ["libs/framework/app.hpp: a public framework header includes framework/gtk/internal.hpp"]),
            ({"libs/newlib/a.cpp": ""}, ["libs/newlib: a library that check_layers.py does not place"]),
            ({"libs/auth/a.hpp": '#include "base/result.hpp"\n// not std::expected<int, E>\n'
                                 "base::Result<int> f();\nbase::Result<void, E> g();\n",
              "libs/auth/a.cpp": "std::expected<int, int> local();\n",
              "libs/base/result.hpp": "class Result : public std::expected<T, E> {};\n"}, []),
            ({"libs/auth/a.hpp": "#include <expected>\n\nstd::expected<int, E> f();\n",
              "libs/desktop-os/sub/b.hpp": "using R = base::Result<int, E>;  // not std::expected<int, E>\n",
              "libs/desktop-os/sub/c.hpp": "using R = std::expected <int, E>;\n"},
             ["libs/auth/a.hpp:3: std::expected in a library header (use base::Result)",
              "libs/desktop-os/sub/c.hpp:1: std::expected in a library header (use base::Result)"]),
        ]
        for files, expected in cases:
            with self.subTest(files=files):
                self.assertEqual(check(self.tree(files)), expected)
                self.dir.cleanup()


def main():
    if sys.argv[1:] == ["--self-test"]:
        unittest.main(argv=[sys.argv[0]], verbosity=2)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    print(f"{len(faults)} layering faults")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()

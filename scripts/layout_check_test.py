#!/usr/bin/env python3
"""Tests of layout_check.py on copies of this checkout's src folder and README: the copy as it
stands is clean, and an include planted against any folder's line, or a line that no longer says
the table, is refused. `make lint` runs them. Usage: layout_check_test.py [-v]"""
import os, re, shutil, subprocess, sys, tempfile, unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import layout_check as lc  # noqa: E402


class Copy:
    """A copy of src/ (sources and headers only) and README.md in a temporary folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="layout-check-")
        self.src = os.path.join(self.root, "src")
        shutil.copytree(os.path.join(ROOT, "src"), self.src,
                        ignore=lambda d, names: [n for n in names if os.path.isfile(os.path.join(d, n))
                                                 and not n.endswith((".h", ".cpp"))])
        self.readme = os.path.join(self.root, "README.md")
        shutil.copy(os.path.join(ROOT, "README.md"), self.readme)

    def write(self, rel, text):
        path = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def edit(self, path, old, new):
        with open(path) as f:
            text = f.read()
        assert re.search(old, text), (path, old)
        with open(path, "w") as f:
            f.write(re.sub(old, new, text, count=1))

    def run(self):
        """The checker as `make lint` runs it: (exit status, output)."""
        r = subprocess.run([sys.executable, os.path.join(HERE, "layout_check.py"), self.src, self.readme],
                           capture_output=True, text=True)
        return r.returncode, r.stdout

    def remove(self):
        shutil.rmtree(self.root)


class LayoutCheck(unittest.TestCase):
    def setUp(self):
        self.copy = Copy()
        self.addCleanup(self.copy.remove)

    def assertRefused(self, needle):
        status, out = self.copy.run()
        self.assertEqual(status, 1, out)
        self.assertIn(needle, out)

    def test_the_checkout_is_clean(self):
        status, out = self.copy.run()
        self.assertEqual(status, 0, out)
        self.assertIn(", 0 findings", out)

    def test_every_folder_refuses_an_include_off_its_line(self):
        # Each folder gets a file that includes, one per line, the main header of every folder its
        # line does not name: each of those includes is refused.
        planted = {}
        for folder, (_, allowed) in lc.MAY_INCLUDE.items():
            headers = [h for other, (h, _) in lc.MAY_INCLUDE.items() if other != folder and other not in allowed]
            planted[folder] = headers
            self.copy.write(f"{folder}/planted_include.cpp", "".join(f'#include "{h}"\n' for h in headers))
        status, out = self.copy.run()
        self.assertEqual(status, 1, out)
        for folder, headers in planted.items():
            for n, header in enumerate(headers, 1):
                with self.subTest(folder=folder, includes=header):
                    self.assertIn(f"src/{folder}/planted_include.cpp:{n} includes {header}", out)
        self.assertGreater(sum(map(len, planted.values())), len(planted))

    def test_every_folder_keeps_the_includes_its_line_names(self):
        for folder, (_, allowed) in lc.MAY_INCLUDE.items():
            headers = [lc.MAY_INCLUDE[f][0] for f in allowed if f != lc.IMGUI]
            if lc.IMGUI in allowed:
                headers.append("imgui.h")
            self.copy.write(f"{folder}/planted_include.cpp", "".join(f'#include "{h}"\n' for h in headers))
        status, out = self.copy.run()
        self.assertEqual(status, 0, out)

    def test_dear_imgui_only_where_a_line_or_the_fonts_name_it(self):
        folders = ("app/core", "model", "util", "net")
        for folder in folders:
            self.copy.write(f"{folder}/planted_include.cpp", "#include <imgui.h>\n")
        self.copy.write("i18n/another.cpp", "#include <imgui_internal.h>\n")
        status, out = self.copy.run()
        self.assertEqual(status, 1, out)
        for folder in folders:
            self.assertIn(f"{folder} may not include Dear ImGui: src/{folder}/planted_include.cpp:1", out)
        self.assertIn("i18n may not include Dear ImGui: src/i18n/another.cpp:1", out)

    def test_the_address_recognisers_stay_single_headers(self):
        self.copy.write("engine/planted_include.cpp", '#include "hls/hls_playlist.h"\n#include "dash/mpd_parser.h"\n')
        status, out = self.copy.run()
        self.assertEqual(status, 1, out)
        self.assertIn("engine may not include hls: src/engine/planted_include.cpp:1", out)
        self.assertIn("engine may not include dash: src/engine/planted_include.cpp:2", out)
        os.remove(os.path.join(self.copy.src, "engine", "planted_include.cpp"))
        # What a recogniser includes, the engine reaches: it too must be on the engine's line.
        self.copy.edit(os.path.join(self.copy.src, "hls", "hls_url.h"), '#include "util/ascii_case.h"',
                       '#include "util/ascii_case.h"\n#include "media/media_finish.h"')
        self.assertRefused("src/hls/hls_url.h, which engine may include, includes media/media_finish.h")

    def test_a_drawing_folder_reaches_no_service_through_a_core_header(self):
        self.copy.write("app/core/planted.h", '#include "net/probe.h"\n')
        self.copy.write("app/windows/planted.cpp", '#include "app/core/planted.h"\n')
        self.assertRefused("net/probe.h reaches 1 drawing files through headers")

    def test_a_folder_without_a_line_is_refused(self):
        self.copy.write("newfolder/a.cpp", '#include "util/channel.h"\n')
        self.assertRefused("src/newfolder has no line in the table")

    def test_a_main_header_or_readme_item_that_no_longer_says_its_line(self):
        # Every main header's line and every README item, changed at once: each is named.
        for header, _ in lc.MAY_INCLUDE.values():
            self.copy.edit(os.path.join(self.copy.src, header), r"May include", "May omit")
        with open(self.copy.readme) as f:
            text = f.read()
        section = text.index("## How the code is laid out")
        text = text[:section] + re.sub(r"May(\s+)include", r"May\1omit", text[section:])
        with open(self.copy.readme, "w") as f:
            f.write(text)
        status, out = self.copy.run()
        self.assertEqual(status, 1, out)
        for folder, (header, _) in lc.MAY_INCLUDE.items():
            with self.subTest(folder=folder):
                self.assertIn(f"src/{header}: its opening comment does not say \"{lc.sentence(folder)}.\"", out)
                self.assertIn(f"the item of src/{folder}/ does not say \"{lc.sentence(folder)}.\"", out)

    def test_a_line_that_names_one_folder_too_many_or_too_few(self):
        header = os.path.join(self.copy.src, "net", "transfer.h")
        self.copy.edit(header, r"May include files, ", "May include ")
        self.copy.edit(self.copy.readme, r"May include files, platform, model and util",
                       "May include engine, files, platform, model and util")
        status, out = self.copy.run()
        self.assertEqual(status, 1, out)
        self.assertIn('src/net/transfer.h: its opening comment does not say "May include files, platform', out)
        self.assertIn('the item of src/net/ does not say "May include files, platform', out)


if __name__ == "__main__":
    unittest.main()

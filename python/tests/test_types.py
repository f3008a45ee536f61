"""The package's types: it passes mypy --strict, and mypy --strict catches a host's misuse."""

import os
import subprocess
import tempfile
import textwrap
import unittest

# A Python with mypy (Debian's python3-mypy); the test command names it.
MYPY_PYTHON = os.environ.get("ORVEX_MYPY_PYTHON")
PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


@unittest.skipUnless(MYPY_PYTHON, "ORVEX_MYPY_PYTHON is not set (install python3-mypy)")
class Strict(unittest.TestCase):
    def mypy(self, *args):
        env = dict(os.environ, MYPYPATH=PACKAGE)
        with tempfile.TemporaryDirectory() as cache:
            return subprocess.run([MYPY_PYTHON, "-m", "mypy", "--strict", "--cache-dir", cache, *args],
                                  capture_output=True, text=True, cwd=PACKAGE, env=env)

    def test_the_package_passes(self):
        p = self.mypy("-p", "orvex")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_a_hosts_misuse_is_caught(self):
        # (a line of a host, what mypy says of it; None: the line is right)
        cases = [
            ("orvex.compress(123)", 'Argument 1 to "compress" has incompatible type "int"'),
            ("orvex.compress('text')", 'Argument 1 to "compress" has incompatible type "str"'),
            ("orvex.compress(bytearray(b'x'), level=5)", None),
            ("orvex.decompress(memoryview(b'x'))", None),
            ("orvex.Archive(42)", 'Argument 1 to "Archive" has incompatible type "int"'),
            ("orvex.Archive(pathlib.Path('a.orvx'), 'w').writestr('n', b'data')", None),
            ("orvex.Archive(io.BytesIO(b'')).namelist()", None),
            ("orvex.Archive('a').write_tree(b'folder')", 'incompatible type "bytes"'),
            ("orvex.Archive('a').writestr('n', 5)", 'Argument 2 to "writestr" of "Archive"'),
            ("x: int = orvex.Archive('a').read('n')", 'Incompatible types in assignment'),
            ("orvex.Archive('a').extractall('out', on_unsafe='skip', progress=lambda n, e: None)", None),
            ("r: orvex.CheckReport = orvex.Archive('a').check()", None),
            ("n: str = orvex.check(pathlib.Path('a')).entries", 'Incompatible types in assignment'),
            ("orvex.check(42)", 'Argument 1 to "check" has incompatible type "int"'),
            ("s: orvex.SalvageReport = orvex.salvage('a', 'b', replace=True, progress=lambda n, e: None)", None),
            ("orvex.salvage('a', 'b', True)", 'Too many positional arguments for "salvage"'),
            ("k: int = orvex.salvage('a', 'b').kept[0].name", 'Incompatible types in assignment'),
        ]
        with tempfile.TemporaryDirectory() as folder:
            host = os.path.join(folder, "host.py")
            with open(host, "w") as f:
                f.write("import io\nimport pathlib\nimport orvex\n")
                f.write("".join(line + "\n" for line, _ in cases))
            p = self.mypy(host)
        said = {}
        for line in p.stdout.splitlines():
            if line.startswith(host + ":"):
                said.setdefault(int(line.split(":")[1]) - 4, []).append(line)
        for i, (line, wanted) in enumerate(cases):
            with self.subTest(line):
                if wanted is None:
                    self.assertNotIn(i, said, said.get(i))
                else:
                    self.assertIn(wanted, " ".join(said.get(i, [])))


if __name__ == "__main__":
    unittest.main()

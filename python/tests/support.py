"""What the tests share: a fresh folder per test, and the orvex tool when the build names it."""

import os
import shutil
import subprocess
import tempfile
import unittest

import orvex

# The orvex command-line tool of the same build (the test command sets it); tests that need it
# are skipped without it.
TOOL = os.environ.get("ORVEX_TOOL")


class FolderTest(unittest.TestCase):
    """Runs in a fresh empty folder, removed afterwards; no archive stays open."""

    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="orvex-py-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts: str) -> str:
        return os.path.join(self.dir, *parts)

    def make_file(self, relative: str, data: bytes, mode: int = 0o644) -> str:
        path = self.path(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def tool(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        if not TOOL:
            self.skipTest("ORVEX_TOOL is not set")
        return subprocess.run([TOOL, *args], capture_output=True, text=True, check=check)


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


TEXT = b"".join(b"line %d of a text that packs well enough\n" % i for i in range(2000))


def make_archive(path: str, entries: dict, password=None) -> None:
    with orvex.Archive(path, "w") as ar:
        for name, data in entries.items():
            ar.writestr(name, data, password=password)

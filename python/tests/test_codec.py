"""Packed buffers: round trips over option sets and passwords, result codes as exceptions, and
compress called from many threads at once."""

import mmap
import os
import re
import threading
import unittest

import orvex
from support import TEXT

OPTION_SETS = [
    {},
    {"level": 0, "dict_size": 1 << 14, "lc": 0, "lp": 0, "pb": 0, "fb": 5},
    {"level": 9, "lc": 4, "lp": 2, "pb": 1, "fb": 273},
    {"level": 5, "dict_size": 1 << 16, "threads": 2},
]
PASSWORDS = [None, "secret", "p\U0001F511ss \u00e9", "\udc80\udcff"]


class RoundTrips(unittest.TestCase):
    def test_every_option_set_with_and_without_passwords(self):
        for options in OPTION_SETS:
            for password in PASSWORDS:
                with self.subTest(options=options, password=password):
                    packed = orvex.compress(TEXT, password, **options)
                    self.assertIsInstance(packed, bytes)
                    self.assertLess(len(packed), len(TEXT))
                    self.assertEqual(orvex.decompress(packed, password), TEXT)

    def test_options_hold_for_one_call_only(self):
        default = orvex.compress(TEXT)
        self.assertNotEqual(orvex.compress(TEXT, level=0, dict_size=1 << 14), default)
        self.assertEqual(orvex.compress(TEXT), default)

    def test_any_bytes_like_input(self):
        packed = orvex.compress(TEXT)
        with mmap.mmap(-1, len(packed)) as m:
            m.write(packed)
            for form in (bytearray(packed), memoryview(packed), m, memoryview(bytearray(b"." + packed))[1:]):
                with self.subTest(form=type(form).__name__):
                    self.assertEqual(orvex.decompress(form), TEXT)
        self.assertEqual(orvex.decompress(orvex.compress(memoryview(TEXT)[100:])), TEXT[100:])
        with self.assertRaises(TypeError):
            orvex.compress("text")


COMPRESS_CASES = ("empty input", "does not shrink", "refused option")


class ResultCodes(unittest.TestCase):
    def test_failures_become_exceptions_with_the_code_and_the_export(self):
        packed = orvex.compress(TEXT)
        scrambled = orvex.compress(TEXT, "right")
        cases = [
            ("empty", lambda: orvex.decompress(b""), orvex.OrvexError, 0),
            ("wrong magic", lambda: orvex.decompress(b"ORVY" + packed[4:]), orvex.OrvexError, 0),
            ("original size 0", lambda: orvex.decompress(packed[:4] + bytes(4) + packed[8:]), orvex.OrvexError, -1),
            ("cut short", lambda: orvex.decompress(packed[: len(packed) // 2]), orvex.OrvexError, -2),
            ("bad properties", lambda: orvex.decompress(packed[:8] + b"\xe1" + packed[9:]), orvex.OrvexError, -3),
            ("bytes after the stream", lambda: orvex.decompress(packed + b"tail"), orvex.OrvexError, -4),
            ("wrong password", lambda: orvex.decompress(scrambled, "wrong"), orvex.BadPassword, 0),
            ("no password", lambda: orvex.decompress(scrambled), orvex.OrvexError, 0),
            ("empty input", lambda: orvex.compress(b""), orvex.OrvexError, -2),
            ("does not shrink", lambda: orvex.compress(os.urandom(4096)), orvex.OrvexError, -2),
            ("refused option", lambda: orvex.compress(TEXT, lc=9), orvex.OrvexError, -3),
        ]
        for what, call, kind, code in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertEqual(caught.exception.code, code)
                export = "Orvex_DLL_Compress" if what in COMPRESS_CASES else "Orvex_DLL_UnCompress"
                self.assertEqual(caught.exception.export, export)
                self.assertIn("%s returned %d" % (export, code), str(caught.exception))


class NamedResults(unittest.TestCase):
    def test_the_names_of_the_c_header(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "orvex.h")
        if not os.path.exists(header):
            self.skipTest("no source tree around the package")
        with open(header) as f:
            defined = re.findall(r"^#define ORVEX_(\w+)\s+\(?(-?(?:0x)?[0-9a-f]+)u?\)?", f.read(), re.M)
        ours = {name: value for name, value in vars(orvex.codes).items() if name.isupper()}
        self.assertEqual(ours, {name: int(value, 0) for name, value in defined})


class Threads(unittest.TestCase):
    def test_compress_from_many_threads_at_once(self):
        # Each thread packs with its own options; the library keeps one set per process, so
        # without the package's lock the threads would pack with each other's options.
        work = [(TEXT[i * 1000 :] + bytes([i]) * 500, OPTION_SETS[i % len(OPTION_SETS)]) for i in range(12)]
        expected = [orvex.compress(data, **options) for data, options in work]
        results = [None] * len(work)
        start = threading.Barrier(len(work))

        def run(i):
            start.wait()
            data, options = work[i]
            for _ in range(3):
                packed = orvex.compress(data, **options)
                if packed != expected[i] or orvex.decompress(packed) != data:
                    results[i] = "different"
                    return
            results[i] = "same"

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(work))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, ["same"] * len(work))


if __name__ == "__main__":
    unittest.main()

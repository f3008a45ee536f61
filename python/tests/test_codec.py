"""Packed buffers: round trips over option sets and passwords, result codes as exceptions, the
process-wide options left alone, and compress called from many threads at once."""

import ctypes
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


class ResultCodes(unittest.TestCase):
    def test_failures_become_exceptions_with_the_code_and_the_export(self):
        packed = orvex.compress(TEXT)
        scrambled = orvex.compress(TEXT, "right")
        R = orvex.Result
        # (what, the call, the exception, its code, words its message holds)
        cases = [
            ("empty", lambda: orvex.decompress(b""), orvex.OrvexError, R.NOT_PACKED, "13-byte header"),
            ("wrong magic", lambda: orvex.decompress(b"ORVY" + packed[4:]), orvex.OrvexError, R.NOT_PACKED, "ORVX"),
            ("original size 0", lambda: orvex.decompress(packed[:4] + bytes(4) + packed[8:]), orvex.OrvexError,
             R.DAMAGED, "original size"),
            ("cut short", lambda: orvex.decompress(packed[: len(packed) // 2]), orvex.OrvexError, R.DAMAGED,
             "cut short"),
            ("bad properties", lambda: orvex.decompress(packed[:8] + b"\xe1" + packed[9:]), orvex.OrvexError,
             R.DAMAGED, "unsupported properties"),
            ("bytes after the stream", lambda: orvex.decompress(packed + b"tail"), orvex.OrvexError, R.DAMAGED,
             "followed by other bytes"),
            ("wrong password", lambda: orvex.decompress(scrambled, "wrong"), orvex.BadPassword, R.DAMAGED,
             "with this password"),
            ("no password", lambda: orvex.decompress(scrambled), orvex.OrvexError, R.DAMAGED, "corrupt"),
            ("not packed, with a password", lambda: orvex.decompress(b"plain bytes, not packed", "p"),
             orvex.OrvexError, R.NOT_PACKED, "not a packed buffer"),
            ("empty input", lambda: orvex.compress(b""), orvex.OrvexError, R.INCOMPRESSIBLE, "does not shrink"),
            ("does not shrink", lambda: orvex.compress(os.urandom(4096)), orvex.OrvexError, R.INCOMPRESSIBLE,
             "does not shrink"),
            ("refused option", lambda: orvex.compress(TEXT, lc=9), orvex.OrvexError, R.INVALID_ARGUMENT,
             "codec option lc out of range: 0 to 8, or -1 for 3"),
            ("fast bytes by their keyword", lambda: orvex.compress(TEXT, fb=4), orvex.OrvexError,
             R.INVALID_ARGUMENT, "codec option fb out of range: 5 to 273"),
            ("threads", lambda: orvex.compress(TEXT, threads=3), orvex.OrvexError, R.INVALID_ARGUMENT,
             "codec option threads out of range"),
        ]
        for what, call, kind, code, words in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIs(type(caught.exception), kind)
                self.assertEqual(caught.exception.code, code)
                self.assertIsInstance(caught.exception.code, orvex.Result)
                compressing = what in ("empty input", "does not shrink") or "option" in what or what in (
                    "fast bytes by their keyword", "threads")
                self.assertEqual(caught.exception.export, "orvex_compress" if compressing else "orvex_uncompress")
                self.assertIn(words, str(caught.exception))

    def test_options_beyond_32_bits_and_of_the_wrong_type(self):
        for options, kind in (({"level": 2**31}, ValueError), ({"dict_size": -1}, ValueError),
                              ({"dict_size": 2**32}, ValueError), ({"lc": 1.0}, TypeError), ({"pb": True}, TypeError)):
            with self.subTest(options):
                with self.assertRaises(kind):
                    orvex.compress(TEXT, **options)


class NamedResults(unittest.TestCase):
    def test_the_names_of_the_c_header(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "orvex.h")
        if not os.path.exists(header):
            self.skipTest("no source tree around the package")
        with open(header) as f:
            defined = re.findall(r"^#define ORVEX_(\w+)\s+\(?(-?(?:0x)?[0-9a-f]+)u?\)?", f.read(), re.M)
        ours = {name: value for name, value in vars(orvex.codes).items() if name.isupper()}
        self.assertEqual(ours, {name: int(value, 0) for name, value in defined})


class NamedResultsOfTheCodecHeader(unittest.TestCase):
    def test_every_orvex_result_is_named(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "orvex",
                              "orvex_codec.h")
        if not os.path.exists(header):
            self.skipTest("no source tree around the package")
        with open(header) as f:
            text = f.read()
        enum = text[text.index("typedef enum orvex_result"):text.index("} orvex_result;")]
        defined = {name: int(value) for name, value in re.findall(r"ORVEX_(\w+) = (-?\d+)", enum)}
        self.assertEqual({r.name: r.value for r in orvex.Result}, defined)


class ProcessWideOptions(unittest.TestCase):
    """The flat codec's options, which Orvex_DLL_SetOptions keeps for the process, are another
    host's: the package neither reads nor changes them."""

    def setUp(self):
        self.flat = ctypes.CDLL(os.environ["ORVEX_LIBRARY"])  # the same library as the package's
        self.flat.Orvex_DLL_Compress.restype = ctypes.c_ssize_t
        self.flat.Orvex_DLL_Compress.argtypes = (ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32), ctypes.c_char_p)
        self.flat.Orvex_DLL_FreeBuffer.argtypes = (ctypes.c_void_p,)
        self.addCleanup(self.flat.Orvex_DLL_SetOptions, -1, 0, -1, -1, -1, -1, -1)

    def flat_compress(self, data):
        size = ctypes.c_int32(len(data))
        out = self.flat.Orvex_DLL_Compress(data, ctypes.byref(size), None)
        self.assertGreater(out, 0)
        try:
            return ctypes.string_at(out, size.value)
        finally:
            self.flat.Orvex_DLL_FreeBuffer(out)

    def test_neither_read_nor_changed(self):
        default = orvex.compress(TEXT)
        fast = orvex.compress(TEXT, level=0, lc=0, pb=0)
        self.assertNotEqual(fast, default)
        self.flat.Orvex_DLL_SetOptions(0, 0, 0, -1, 0, -1, -1)  # another host's options
        self.assertEqual(self.flat_compress(TEXT), fast)
        self.assertEqual(orvex.compress(TEXT), default)     # the package's default stays its own
        orvex.compress(TEXT, level=9, lc=4)
        self.assertEqual(self.flat_compress(TEXT), fast)    # and the host's stay the host's


class _Meeting:
    """The package's library, with its packing calls held until `parties` calls are inside at
    once (a BrokenBarrierError when they never are)."""

    def __init__(self, library, parties):
        self._library = library
        self._barrier = threading.Barrier(parties, timeout=20)

    def __getattr__(self, name):
        function = getattr(self._library, name)
        if name not in ("orvex_compress", "Orvex_DLL_Compress"):
            return function

        def held(*args):
            self._barrier.wait()
            return function(*args)

        return held


class Threads(unittest.TestCase):
    def test_compresses_with_different_options_run_at_the_same_time(self):
        from orvex import _library
        work = [(TEXT, OPTION_SETS[i]) for i in range(len(OPTION_SETS))]
        expected = [orvex.compress(data, **options) for data, options in work]
        real = _library.lib()
        _library._lib = _Meeting(real, len(work))
        self.addCleanup(setattr, _library, "_lib", real)
        results = [None] * len(work)

        def run(i):
            data, options = work[i]
            try:
                results[i] = orvex.compress(data, **options) == expected[i]
            except threading.BrokenBarrierError:
                results[i] = "waited for another call"

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(work))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [True] * len(work))

    def test_compress_from_many_threads_at_once(self):
        # Each thread packs with its own options, which no other thread's call may change.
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

#!/usr/bin/env python3
"""The Python package's costs: a 1 KB compress against the same C call, the per-entry cost of
listing 100,000 entries, and N threads compressing into or reading from N archives against one.

    bench/python_bench.py BUILD_DIR [--quick]

BUILD_DIR is a build of Orvex (its libOrvex_Packer_U.so and include/ of the source tree); the
C side of the first figure is a small program compiled here against it with cc.
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
QUICK = "--quick" in sys.argv
os.environ.setdefault("ORVEX_LIBRARY", os.path.join(BUILD, "libOrvex_Packer_U.so"))
sys.path.insert(0, os.path.join(ROOT, "python"))

import orvex  # noqa: E402

BLOCK = b"".join(b"line %d of a text that packs well enough\n" % i for i in range(40))[:1024]
C_LOOP = r"""
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "orvex/orvex_codec.h"
int main(int argc, char **argv) {
  static unsigned char block[1024];
  FILE *f = fopen(argv[1], "rb");
  if (!f || fread(block, 1, sizeof block, f) != sizeof block) return 1;
  long calls = atol(argv[2]);
  struct timespec a, b;
  orvex_options o; /* the options archive entries are packed with */
  orvex_options_init(&o);
  o.level = 0, o.lc = 0, o.lp = 0, o.pb = 0, o.fast_bytes = 5, o.threads = 1;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (long i = 0; i < calls; ++i) {
    void *out;
    size_t size;
    if (orvex_compress(block, sizeof block, &o, NULL, &out, &size) != ORVEX_OK) return 2;
    orvex_free(out);
  }
  clock_gettime(CLOCK_MONOTONIC, &b);
  printf("%.3f\n", ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / 1e3 / calls);
  return 0;
}
"""


def best(run, rounds):
    """The fastest of rounds runs, in seconds."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def per_call(scratch):
    calls = 2000 if QUICK else 10000
    source = os.path.join(scratch, "loop.c")
    with open(source, "w") as f:
        f.write(C_LOOP)
    block = os.path.join(scratch, "block")
    with open(block, "wb") as f:
        f.write(BLOCK)
    program = os.path.join(scratch, "loop")
    subprocess.run(["cc", "-O2", "-o", program, source, "-I", os.path.join(ROOT, "include"),
                    "-L", BUILD, "-lOrvex_Packer_U", "-Wl,-rpath," + BUILD], check=True)
    c_us = min(float(subprocess.run([program, block, str(calls)], capture_output=True, text=True,
                                    check=True).stdout) for _ in range(3))
    entry = dict(level=0, lc=0, lp=0, pb=0, fb=5, threads=1)
    py_us = best(lambda: [orvex.compress(BLOCK, **entry) for _ in range(calls)], 3) / calls * 1e6
    # The same call through ctypes alone, its arguments made once: what any ctypes host pays.
    import ctypes
    from orvex import _library
    lib = ctypes.CDLL(os.environ["ORVEX_LIBRARY"])
    lib.orvex_compress.argtypes = (ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_library.Options), ctypes.c_char_p,
                                   ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t))
    lib.orvex_free.argtypes = (ctypes.c_void_p,)
    options = _library.Options()
    lib.orvex_options_init(ctypes.byref(options))
    options.level, options.lc, options.lp, options.pb, options.fast_bytes, options.threads = 0, 0, 0, 0, 5, 1
    out, size = ctypes.c_void_p(), ctypes.c_size_t()
    compress, free = lib.orvex_compress, lib.orvex_free
    arguments = (BLOCK, len(BLOCK), ctypes.byref(options), None, ctypes.byref(out), ctypes.byref(size))

    def bare():
        for _ in range(calls):
            compress(*arguments)
            free(out)

    ctypes_us = best(bare, 3) / calls * 1e6
    print("1 KB compress with the entry options: C %.2f us, bare ctypes %.2f us, orvex.compress %.2f us per call "
          "(+%.2f us over C, +%.2f us over bare ctypes)" % (c_us, ctypes_us, py_us, py_us - c_us, py_us - ctypes_us))


def listing(scratch):
    count = 100_000
    archive = os.path.join(scratch, "many.orvx")
    with orvex.Archive(archive, "w") as ar:
        for i in range(count):
            ar.writestr("entry/%06d.txt" % i, b"x")

    def walk():
        with orvex.Archive(archive) as ar:
            ar.infolist()

    seconds = best(walk, 2 if QUICK else 5)
    print("listing %d entries: %.3f s, %.2f us per entry" % (count, seconds, seconds / count * 1e6))


def scaling(scratch):
    cores = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, min(cores, 4)})
    data = [os.urandom(64) * 4096 + os.urandom(16384) for i in range(16 if QUICK else 48)]
    sources = []
    for t in range(max(counts)):
        path = os.path.join(scratch, "src%d.orvx" % t)
        with orvex.Archive(path, "w") as ar:
            for i, block in enumerate(data):
                ar.writestr("e%d" % i, block)
        sources.append(path)

    def compress(t):
        with orvex.Archive(os.path.join(scratch, "out%d.orvx" % t), "w") as ar:
            for i, block in enumerate(data):
                ar.writestr("e%d" % i, block)

    def read(t):
        with orvex.Archive(sources[t]) as ar:
            for _ in range(10):
                for info in ar.infolist():
                    ar.read(info)

    for name, work in (("compressing", compress), ("reading", read)):
        rows = []
        single = None
        for n in counts:
            def run():
                threads = [threading.Thread(target=work, args=(t,)) for t in range(n)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
            seconds = best(run, 2 if QUICK else 3)
            single = single or seconds
            rows.append("%d threads %.3f s (%.2fx the work of one per second)" % (n, seconds, n * single / seconds))
        print("%s N archives on N threads: %s" % (name, "; ".join(rows)))
    print("(%d cores available)" % cores)


def main():
    with tempfile.TemporaryDirectory(prefix="orvex-pybench-") as scratch:
        per_call(scratch)
        listing(scratch)
        scaling(scratch)


if __name__ == "__main__":
    main()

/* bench/no_fsync.c: preloaded into the archive benchmark to measure compaction without the
 * flush to disk that its atomic replace ends with (LD_PRELOAD=liborvex_bench_no_fsync.so), which
 * shows what the copying itself costs. Never for anything but a measurement. */
int fsync(int fd);
int fdatasync(int fd);

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}

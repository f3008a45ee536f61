"""Reading what a program wrote to a pseudo-terminal, for the tests that drive orvex on one."""
import os
import pty
import select
import signal
import time


def read_terminal(fd, timeout, on_chunk=None):
    """Everything written to the pty `fd` until it closes or stays quiet for `timeout` seconds.
    `on_chunk(output so far)` runs after each read, to answer a prompt."""
    out = b""
    while select.select([fd], [], [], timeout)[0]:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        if on_chunk:
            on_chunk(out)
    return out


def finish(pid, fd, wait=5.0):
    """The exit status of the child `pid` on the pty `fd`, which is closed; a child still running
    `wait` seconds after its terminal went quiet is killed and None is returned, so that a program
    waiting for input it will never get fails its case instead of hanging the test."""
    deadline = time.monotonic() + wait
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            status = None
            break
        time.sleep(0.05)
    os.close(fd)
    return None if status is None else os.waitstatus_to_exitcode(status)


def start_on_terminal(argv, cwd=None):
    """argv started on a new pseudo-terminal, with the signal dispositions a user's shell gives
    a program it runs there: a test run from a script in the background inherits SIGINT and
    SIGQUIT ignored, and Ctrl-C typed on the terminal would then do nothing. Returns (pid, fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            signal.signal(sig, signal.SIG_DFL)
        if cwd:
            os.chdir(cwd)
        os.execv(argv[0], list(argv))
    return pid, fd

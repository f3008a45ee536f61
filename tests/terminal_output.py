"""Reading what a program wrote to a pseudo-terminal, for the tests that drive orvex on one."""
import os
import select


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

"""Checks on input files before anything reads them."""

import errno
import os
import pathlib
import stat

_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
          (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"))


def regular_file(path):
    """`path` as a pathlib.Path once it names a regular file (links
    followed): FileNotFoundError when nothing is there, ValueError for a
    directory, FIFO, socket or device. Reading a FIFO waits for a writer,
    inside the netCDF library where Ctrl-C cannot reach it."""
    path = pathlib.Path(path)
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, "No such file or directory", str(path)) from None
    if not stat.S_ISREG(mode):
        kind = next((name for test, name in _KINDS if test(mode)), "a special file")
        raise ValueError(f"{path}: is {kind}, not a regular file")
    return path

"""Loaded by the release step's Python when the interrupt test puts this
folder on PYTHONPATH: the release stops at one step and waits there for a
signal. PALVEX_PAUSE_AT names the step, PALVEX_PAUSE_MARK the file that
says it was reached.
  run:TOOL        before the release runs TOOL
  copytree        before it copies the tree into its stage
  rename:SUFFIX   before a rename whose destination ends with SUFFIX
  rmtree:SUFFIX   before it removes a folder whose path ends with SUFFIX
Where the release holds signals, the step waits until one is pending, and
the mark then says "pending". With PALVEX_PAUSE_UNTIL, the step waits
instead until that file exists.
PALVEX_FAIL_AT names a step in the same way where the call fails instead,
with EIO, as a disk can fail it."""
import errno
import os
import shutil
import signal
import subprocess
import time

step = os.environ.get("PALVEX_PAUSE_AT", "")
mark = os.environ.get("PALVEX_PAUSE_MARK", "")
until = os.environ.get("PALVEX_PAUSE_UNTIL", "")
failing = os.environ.get("PALVEX_FAIL_AT", "")
# The first matching call fails, and only that one: what the release does
# next, putting things back, must work.
failed = []


def _pause():
    if not mark:
        return
    held = signal.SIGTERM in signal.pthread_sigmask(signal.SIG_BLOCK, [])
    with open(mark, "w") as file:
        file.write("reached\n")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if until:
            if os.path.exists(until):
                return
        elif held and signal.sigpending():
            with open(mark, "a") as file:
                file.write("pending\n")
            return
        time.sleep(0.01)


def _wrap(owner, name, kind, matches):
    original = getattr(owner, name)

    def paused(*arguments, **keywords):
        if step.startswith(kind) and matches(step[len(kind):], arguments):
            _pause()
        if failing.startswith(kind) and matches(failing[len(kind):], arguments) and not failed:
            failed.append(arguments)
            raise OSError(errno.EIO, os.strerror(errno.EIO) + " (made by the test)")
        return original(*arguments, **keywords)
    setattr(owner, name, paused)


if step or failing:
    _wrap(subprocess, "run", "run:", lambda tool, a: os.path.basename(a[0][0]) == tool)
    _wrap(shutil, "copytree", "copytree", lambda rest, a: True)
    _wrap(os, "rename", "rename:", lambda suffix, a: os.fspath(a[1]).endswith(suffix))
    _wrap(shutil, "rmtree", "rmtree:", lambda suffix, a: os.fspath(a[0]).endswith(suffix))

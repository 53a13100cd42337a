"""SIGINT, SIGTERM and SIGHUP: each ends the release as an exception, so that
what it made is removed and the earlier release stays whole; the few renames
that swap the outputs run with the three held, so that none falls between
them."""
import contextlib
import os
import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(BaseException):
    """Raised in the release by the first of SIGNALS; not an Exception, so
    that no handler of tool errors takes it for one."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number
        self.name = signal.Signals(number).name


def _interrupt(number, frame):
    # The first signal ends the release; one more (a Ctrl-C after a kill)
    # must not cut short the clean-up that the first set going.
    for other in SIGNALS:
        if signal.getsignal(other) is _interrupt:
            signal.signal(other, signal.SIG_IGN)
    raise Interrupted(number)


def install():
    """A signal ignored when the release started (nohup, a background job)
    stays ignored."""
    for number in SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _interrupt)


@contextlib.contextmanager
def held():
    """Delivers none of SIGNALS inside; one that came meanwhile is raised as
    the block ends."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def end_as(interrupted):
    """Ends the process by the signal that interrupted it, as a shell expects
    of a program that cleaned up first."""
    signal.signal(interrupted.number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [interrupted.number])
    os.kill(os.getpid(), interrupted.number)
    return 128 + interrupted.number

"""Where the outputs go: made in a folder beside them (so that each is put
in place by a rename), then put in place of the release that the output
folder held, whatever its version; one release at a time per output
folder."""
import fcntl
import glob
import os
import shutil
import tempfile

from . import interrupts
from . import package
from .refusal import Refusal

# What a release leaves in its output folder, of any version.
RELEASE_PATTERNS = ("Palvex_U-*.zip", "Palvex_U-*/", package.file_name("*"), "SHA256SUMS")
# Every output names itself in SHA256SUMS, which leaves first and comes last:
# whenever the folder holds a SHA256SUMS, what it names is there whole.
CHECKSUMS = "SHA256SUMS"


# The output folders where this run has put its release in place.
_placed = set()


def placed_in(output):
    return output in _placed


class Lock:
    """The output folder itself, locked (flock) while a release works in
    it: no file of its own, so that a refusal leaves nothing behind. The
    lock ends with the process, however it ends."""

    def __init__(self, output):
        self.output = output
        self.descriptor = None

    def __enter__(self):
        self.descriptor = os.open(self.output, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(self.descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self.descriptor)
            raise Refusal(f"another release is running in {self.output}: wait for it to end, then release again")
        return self

    def __exit__(self, *exception):
        os.close(self.descriptor)


class Stage:
    """A folder in OUTPUT for the new release, removed with whatever it
    still holds when the release ends, unless it holds earlier outputs that
    could not be put back."""

    def __init__(self, output, name):
        self.output = output
        self.name = name
        self.path = None

    @property
    def earlier(self):
        return os.path.join(self.path, "earlier")

    def __enter__(self):
        with interrupts.held():
            try:
                self.path = tempfile.mkdtemp(prefix=f".{self.name}.stage.", dir=self.output)
            except OSError as error:
                raise Refusal(f"cannot write in {self.output}: {error.strerror}")
        return self

    def __exit__(self, *exception):
        with interrupts.held():
            if os.path.isdir(self.earlier) and os.listdir(self.earlier):
                return
            shutil.rmtree(self.path, ignore_errors=True)


def _earlier_outputs(output):
    found = []
    for pattern in RELEASE_PATTERNS:
        for path in sorted(glob.glob(os.path.join(glob.escape(output), pattern))):
            name = os.path.basename(path.rstrip("/"))
            if name not in found:
                found.append(name)
    # SHA256SUMS first out.
    return sorted(found, key=lambda name: name != CHECKSUMS)


def place(stage, names):
    """Puts NAMES, made in STAGE, in place of the release that the output
    folder holds, by renames inside one folder with SIGINT, SIGTERM and
    SIGHUP held: the earlier outputs move aside into the stage, SHA256SUMS
    first, then the new ones come in, SHA256SUMS last. If a rename fails,
    the new outputs go back into the stage and the earlier ones back where
    they were; nothing of either is deleted."""
    output = stage.output
    names = sorted(names, key=lambda name: name == CHECKSUMS)
    moved, placed = [], []

    def put_back(error):
        lost = []
        for name in reversed(placed):
            try:
                os.rename(os.path.join(output, name), os.path.join(stage.path, name))
            except OSError:
                lost.append(name)
        for name in reversed(moved):
            try:
                os.rename(os.path.join(stage.earlier, name), os.path.join(output, name))
            except OSError:
                lost.append(name)
        reason = f"cannot replace the release in {output}: {error}"
        if lost:
            reason += (f"; the earlier release is not whole there: {' '.join(lost)} could not be put back, "
                       f"and the earlier files are kept in {stage.earlier}")
        raise Refusal(reason)

    with interrupts.held():
        try:
            os.mkdir(stage.earlier)
        except OSError as error:
            raise Refusal(f"cannot write in {stage.path}: {error.strerror}")
        for name in _earlier_outputs(output):
            try:
                os.rename(os.path.join(output, name), os.path.join(stage.earlier, name))
            except OSError as error:
                put_back(error)
            moved.append(name)
        for name in names:
            try:
                os.rename(os.path.join(stage.path, name), os.path.join(output, name))
            except OSError as error:
                put_back(error)
            placed.append(name)
        _placed.add(output)
        # Replaced: the earlier release goes with the stage.
        shutil.rmtree(stage.earlier, ignore_errors=True)

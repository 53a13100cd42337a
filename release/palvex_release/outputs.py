"""Where the outputs go: made in a folder beside them (so that each is put
in place by a rename), then put in place of the release that the output
folder held, whatever its version."""
import glob
import os
import shutil
import tempfile

from .refusal import Refusal
from . import package

# What a release leaves in its output folder, of any version.
RELEASE_PATTERNS = ("Palvex_U-*.zip", "Palvex_U-*/", package.file_name("*"), "SHA256SUMS")


class Stage:
    """A folder in OUTPUT for the new release, removed with whatever it
    still holds when the release ends."""

    def __init__(self, output, name):
        self.output = output
        try:
            self.path = tempfile.mkdtemp(prefix=f".{name}.stage.", dir=output)
        except OSError:
            raise Refusal(f"cannot write in {output}")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        shutil.rmtree(self.path, ignore_errors=True)


def place(stage, names):
    """Puts NAMES, made in STAGE, in place of the release that the output
    folder holds. The earlier release moves aside first and comes back if
    the new one cannot be put in place."""
    output = stage.output
    earlier = os.path.join(stage.path, "earlier")
    try:
        os.mkdir(earlier)
    except OSError:
        raise Refusal(f"cannot write in {stage.path}")
    moved, placed = [], []

    def put_back(error):
        for name in placed:
            path = os.path.join(output, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.remove(path)
        for name in moved:
            os.rename(os.path.join(earlier, name), os.path.join(output, name))
        raise Refusal(f"cannot replace the release in {output}: {error}")

    for pattern in RELEASE_PATTERNS:
        for path in sorted(glob.glob(os.path.join(glob.escape(output), pattern))):
            path = path.rstrip("/")
            name = os.path.basename(path)
            if not os.path.lexists(path) or name in moved:
                continue
            try:
                os.rename(path, os.path.join(earlier, name))
            except OSError as error:
                put_back(error)
            moved.append(name)
    for name in names:
        try:
            os.rename(os.path.join(stage.path, name), os.path.join(output, name))
        except OSError as error:
            put_back(error)
        placed.append(name)

"""The release archive: a zip whose bytes depend on the files alone."""
import os
import stat

from . import tools
from .refusal import Refusal


def files_of(tree):
    """Every regular file below TREE, relative to it, in byte order."""
    found = []
    for folder, folders, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                found.append(os.path.relpath(path, tree))
    return sorted(found, key=os.fsencode)


def pack(tree, file_time, output):
    """Packs TREE into OUTPUT: the entries in sorted order, each dated
    FILE_TIME (UTC, since a zip keeps no time zone), without owners, further
    timestamps or folder entries."""
    names = files_of(tree)
    try:
        for name in names:
            os.utime(os.path.join(tree, name), (file_time, file_time))
    except OSError as error:
        raise Refusal(f"cannot pack {os.path.basename(output)}: {error}")
    listing = "".join(name + "\n" for name in names).encode("utf-8", errors="surrogateescape")
    environment = dict(os.environ, TZ="UTC")
    result = tools.run(["zip", "-q", "-X", "-D", "-9", output, "-@"], cwd=tree, env=environment,
                       input=listing)
    if result.returncode != 0:
        raise Refusal(f"cannot pack {os.path.basename(output)}: {tools.joined(result.stdout + result.stderr)}")

"""The release of a dist/ tree: the tree as released (Palvex_U-<version>/,
its DLLs signed when PALVEX_SIGN_PKCS12 names a certificate or
PALVEX_SIGN_PKCS11_KEY a key in a token), its archive
Palvex_U-<version>.zip, the Debian package and SHA256SUMS."""
import errno
import hashlib
import os
import re
import shutil
import sys

from . import archive
from . import changelog
from . import interrupts
from . import outputs
from . import package
from . import settings
from . import signing
from . import tools
from .pkcs12 import Pkcs12Key
from .token_key import Pkcs11Key
from .refusal import Refusal
from .timestamps import Timestamping

DLLS = ("Plugins/x86-unicode/Palvex_U.dll", "Plugins/amd64-unicode/Palvex_U.dll")
PARTS = (*DLLS, "Include/Palvex.nsh", "Examples/Palvex/Example.nsi", "Examples/Palvex/sample.dll",
         "Docs/Palvex/README.md", "Docs/Palvex/LICENSE.txt", "Docs/Palvex/CHANGELOG.md")


def _read_text(path):
    with open(path, "rb") as file:
        return file.read().decode("utf-8", errors="surrogateescape")


def version_of(dist):
    header = f"{dist}/Include/Palvex.nsh"
    for line in _read_text(header).split("\n"):
        match = re.fullmatch(r'!define PALVEX_VERSION "([^"]+)"', line)
        if match:
            return match.group(1)
    raise Refusal(f"{header} does not name its release (!define PALVEX_VERSION)")


def _reason(error):
    """What an OSError says of its cause. shutil.copytree gathers the error
    of each file that it could not copy: the first one's."""
    if isinstance(error, shutil.Error) and error.args and isinstance(error.args[0], list) and error.args[0]:
        return re.sub(r"^\[Errno [0-9]+\] ", "", str(error.args[0][0][2]))
    return error.strerror or str(error)


def _copy_tree(dist, tree):
    try:
        shutil.copytree(dist, tree, symlinks=True)
        # The same modes whatever the umask of the build.
        for folder, folders, names in os.walk(tree):
            os.chmod(folder, 0o755)
            for name in names:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o644)
    except OSError as error:
        raise Refusal(f"cannot copy {dist}: {_reason(error)}")


def _write_sums(stage, names):
    # Each DLL by the path it has where the archive is unzipped into a folder
    # of its own name.
    try:
        lines = []
        for name in names:
            with open(os.path.join(stage, name), "rb") as file:
                lines.append(f"{hashlib.sha256(file.read()).hexdigest()}  {name}\n")
        with open(os.path.join(stage, "SHA256SUMS"), "w") as file:
            file.write("".join(lines))
    except OSError as error:
        raise Refusal(f"cannot write SHA256SUMS: {_reason(error)}")


_NO_SPACE = os.strerror(errno.ENOSPC)
_KIB = 1024


def _room_needed(dist):
    """About what a release of DIST takes in its output folder while it is
    made: the tree, the package's tree beside it, the signed copies, the
    archive and the package, each file in whole 4 KiB blocks."""
    size = 0
    for folder, folders, names in os.walk(dist):
        size += sum((os.lstat(os.path.join(folder, name)).st_size + 4095) // 4096 * 4096 for name in names)
    return 3 * size + 256 * _KIB


def _for_want_of_room(refusal, output, needed):
    """A refusal for want of room says so first, with the folder, whichever
    step met it: a tool can word it its own way, or say nothing of it and
    remove what it wrote. A filesystem with less room than the release needs
    is named with its figures, since that can be the cause."""
    try:
        figures = os.statvfs(output)
        free = figures.f_bavail * figures.f_frsize
        full = figures.f_bavail == 0 or figures.f_favail == 0
    except OSError:
        free, full = needed, False
    if _NO_SPACE in refusal.reason or full:
        return Refusal(f"{_NO_SPACE} in {output}, where the release is made: {refusal.reason}")
    if free < needed:
        return Refusal(f"only {free // _KIB} KiB free in {output}, where the release is made, which needs about "
                       f"{needed // _KIB} KiB: {refusal.reason}")
    return refusal


def make(dist, output, source_dir, environ):
    signing_settings = settings.Signing(environ)
    signing_settings.check()
    for part in PARTS:
        if not os.path.isfile(f"{dist}/{part}"):
            raise Refusal(f"{dist}/{part} is missing: build both targets first (scripts/build)")
    version = version_of(dist)
    changelog.check(_read_text(f"{dist}/Docs/Palvex/CHANGELOG.md"), version)
    for tool, debian_package in (("zip", "zip"), ("dpkg-deb", "dpkg")):
        tools.require(tool, debian_package)
    if not os.path.isdir(output):
        raise Refusal(f"the output folder {output} does not exist")
    release_time = settings.release_time(environ, source_dir)

    name = f"Palvex_U-{version}"
    with outputs.Lock(output), outputs.Stage(output, name) as stage:
        try:
            _make_in(stage, dist, name, version, release_time, signing_settings)
        except OSError as error:
            raise _for_want_of_room(Refusal(f"cannot make the release: {_reason(error)}"), output, _room_needed(dist))
        except Refusal as refusal:
            raise _for_want_of_room(refusal, output, _room_needed(dist))


def _make_in(stage, dist, name, version, release_time, signing_settings):
    """The release made in STAGE, then put in place of the earlier one."""
    # A zip keeps time in steps of two seconds: the archive and the package
    # give their files the same time.
    file_time = release_time - release_time % 2
    deb = package.file_name(version)
    tree = os.path.join(stage.path, name)
    _copy_tree(dist, tree)
    dlls = [f"{name}/{dll}" for dll in DLLS]
    if signing_settings.signs:
        if signing_settings.pkcs12:
            key = Pkcs12Key(signing_settings.pkcs12, signing_settings.password_file)
        else:
            key = Pkcs11Key(signing_settings.pkcs11_key, signing_settings.pkcs11_module,
                            signing_settings.certificates, signing_settings.password_file)
        timestamping = None
        if signing_settings.timestamp_servers:
            timestamping = Timestamping(signing_settings.timestamp_servers, signing_settings.timestamp_ca,
                                        signing_settings.timestamp_limit)
        lines = signing.sign(key, release_time, timestamping, os.path.join(stage.path, "signing"),
                             [(dll, os.path.join(stage.path, dll)) for dll in dlls])
        for line in lines:
            print(f"release: {line}", flush=True)
    else:
        print("release: unsigned, PALVEX_SIGN_PKCS12 names no certificate", flush=True)
    archive.pack(tree, file_time, os.path.join(stage.path, f"{name}.zip"))
    package.build(tree, version, release_time, file_time, os.path.join(stage.path, deb))
    _write_sums(stage.path, [f"{name}.zip", deb, *dlls])
    outputs.place(stage, [name, f"{name}.zip", deb, "SHA256SUMS"])


def main(arguments, here):
    """make-release DIST_DIR OUTPUT_DIR [SOURCE_DIR]: 0 when released, 1 with
    "release refused: REASON" as the last line on stderr. Ended by SIGINT,
    SIGTERM or SIGHUP, it says on stderr which release the output folder
    holds, and ends by that signal."""
    interrupts.install()
    output = None
    try:
        if len(arguments) not in (2, 3):
            raise Refusal("usage: make-release DIST_DIR OUTPUT_DIR [SOURCE_DIR]")
        dist, output = (os.path.realpath(path) for path in arguments[:2])
        source = arguments[2] if len(arguments) == 3 and arguments[2] else os.path.join(here, "..")
        make(dist, output, os.path.realpath(source), os.environ)
        return 0
    except Refusal as refusal:
        print(f"release refused: {refusal.reason}", file=sys.stderr, flush=True)
        return 1
    except interrupts.Interrupted as interrupted:
        if outputs.placed_in(output):
            held = f"{output} holds the new release"
        else:
            held = f"{output or 'the output folder'} holds the release it held before"
        print(f"release interrupted by {interrupted.name}: {held}", file=sys.stderr, flush=True)
        return interrupts.end_as(interrupted)

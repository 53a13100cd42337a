"""The Debian package of a release tree (as the release archive holds it):
the plug-ins and the header where Debian's makensis looks for them, the
authors' docs under /usr/share/doc. Fixed times, owners and order, so that
one tree gives one package."""
import hashlib
import os
import tempfile
import time

from . import archive
from . import changelog
from . import tools
from .refusal import Refusal

PACKAGE = "nsis-plugin-palvex"
MAINTAINER = "Palvex authors <palvex@example.org>"
NSIS = "usr/share/nsis"
DOC = f"usr/share/doc/{PACKAGE}"
TARGETS = ("x86-unicode", "amd64-unicode")

CONTROL = """\
Package: {package}
Version: {version}
Architecture: all
Multi-Arch: foreign
Maintainer: {maintainer}
Installed-Size: {size}
Depends: nsis
Section: devel
Priority: optional
Description: NSIS plug-in that reads product versions
 Palvex_U.dll is a plug-in for the Unicode builds of NSIS, 32-bit
 (x86-unicode) and 64-bit (amd64-unicode). Installer scripts use it to read
 the product version that a file declares and to ask the Orvane service to
 withdraw its toolbar registration.
 .
 The package installs both plug-ins and the Palvex.nsh header where
 Debian's makensis finds them, so that a script needs only
 "!include Palvex.nsh".
"""


def file_name(version):
    return f"{PACKAGE}_{version}_all.deb"


class _Failure(Exception):
    pass


def _gzip(data):
    # Debian's policy: documents compressed, without a name or time.
    result = tools.run(["gzip", "-9n"], input=data)
    if result.returncode != 0:
        raise _Failure(f"gzip: {tools.joined(result.stderr)}")
    return result.stdout


def _write(path, data):
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    os.chmod(path, 0o644)


def _read(path):
    with open(path, "rb") as file:
        return file.read()


def _installed_size(root):
    # As dpkg counts it: each file in whole KiB, and one for each folder.
    size = 0
    for folder, folders, names in os.walk(root):
        if folder == root:
            folders.remove("DEBIAN")
        size += 1
        size += sum((os.lstat(os.path.join(folder, name)).st_size + 1023) // 1024 for name in names)
    return size


def _changelog_entry(text, version, release_time):
    # A native package: its changelog says what this release changed, in
    # Debian's format; NEWS.gz is every release's.
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(release_time))
    lines = [f"{PACKAGE} ({version}) unstable; urgency=medium", "",
             *changelog.debian_items(text, version), "", f" -- {MAINTAINER}  {date}"]
    return "".join(line + "\n" for line in lines).encode("utf-8", errors="surrogateescape")


def _lay_out(tree, version, release_time, root):
    for target in TARGETS:
        _write(f"{root}/{NSIS}/Plugins/{target}/Palvex_U.dll", _read(f"{tree}/Plugins/{target}/Palvex_U.dll"))
    _write(f"{root}/{NSIS}/Include/Palvex.nsh", _read(f"{tree}/Include/Palvex.nsh"))
    for name in ("Example.nsi", "sample.dll"):
        _write(f"{root}/{DOC}/examples/{name}", _read(f"{tree}/Examples/Palvex/{name}"))
    docs = f"{tree}/Docs/Palvex"
    _write(f"{root}/{DOC}/README.md.gz", _gzip(_read(f"{docs}/README.md")))
    news = _read(f"{docs}/CHANGELOG.md")
    _write(f"{root}/{DOC}/NEWS.gz", _gzip(news))
    _write(f"{root}/{DOC}/copyright",
           b"This is the Debian package of the Palvex_U plug-in for NSIS.\n\n" + _read(f"{docs}/LICENSE.txt"))
    entry = _changelog_entry(news.decode("utf-8", errors="surrogateescape"), version, release_time)
    _write(f"{root}/{DOC}/changelog.gz", _gzip(entry))

    os.makedirs(f"{root}/DEBIAN")
    control = CONTROL.format(package=PACKAGE, version=version, maintainer=MAINTAINER,
                             size=_installed_size(root))
    _write(f"{root}/DEBIAN/control", control.encode())
    sums = []
    for name in (f"usr/{name}" for name in archive.files_of(f"{root}/usr")):
        sums.append(f"{hashlib.md5(_read(os.path.join(root, name))).hexdigest()}  {name}\n")
    _write(f"{root}/DEBIAN/md5sums", "".join(sums).encode("utf-8", errors="surrogateescape"))
    for folder, folders, names in os.walk(root):
        os.chmod(folder, 0o755)


def build(tree, version, release_time, file_time, output):
    """Builds OUTPUT.deb from TREE. RELEASE_TIME dates the changelog entry,
    and dpkg-deb clamps every file's time to FILE_TIME, the time of the
    archive's files."""
    def refuse(reason):
        raise Refusal(f"cannot make {os.path.basename(output)}: debian package: {reason}")
    try:
        with tempfile.TemporaryDirectory(prefix=".deb-root.", dir=os.path.dirname(output)) as root:
            _lay_out(tree, version, release_time, root)
            environment = dict(os.environ, SOURCE_DATE_EPOCH=str(file_time))
            result = tools.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, output],
                               env=environment)
            if result.returncode != 0:
                refuse(tools.joined(result.stderr))
    except OSError as error:
        refuse(error.strerror or str(error))
    except _Failure as error:
        refuse(str(error))

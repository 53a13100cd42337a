"""The release's settings: the PALVEX_SIGN_* variables and the release time."""
import os
import re
import subprocess

from .refusal import Refusal
from . import tools

# The settings that name files, as named from where the release was started.
FILE_SETTINGS = ("PALVEX_SIGN_PKCS12", "PALVEX_SIGN_PASSWORD_FILE", "PALVEX_SIGN_TIMESTAMP_CA")


class Signing:
    """What the PALVEX_SIGN_* variables ask for. An empty variable counts as
    unset."""

    def __init__(self, environ):
        def value(name):
            text = environ.get(name, "")
            if text and name in FILE_SETTINGS:
                text = os.path.realpath(text)
            return text
        self.pkcs12 = value("PALVEX_SIGN_PKCS12")
        self.password_file = value("PALVEX_SIGN_PASSWORD_FILE")
        self.timestamp_url = value("PALVEX_SIGN_TIMESTAMP_URL")
        self.timestamp_ca = value("PALVEX_SIGN_TIMESTAMP_CA")

    def check(self):
        """A setting that would be ignored is refused: a mistyped name must
        not turn a signed or timestamped release into one without."""
        if not self.pkcs12:
            for name, text in (("PALVEX_SIGN_PASSWORD_FILE", self.password_file),
                               ("PALVEX_SIGN_TIMESTAMP_URL", self.timestamp_url),
                               ("PALVEX_SIGN_TIMESTAMP_CA", self.timestamp_ca)):
                if text:
                    raise Refusal(f"{name} is set but PALVEX_SIGN_PKCS12 is not: name the certificate to sign "
                                  f"with, or unset {name}")
        elif self.timestamp_ca and not self.timestamp_url:
            raise Refusal("PALVEX_SIGN_TIMESTAMP_CA is set but PALVEX_SIGN_TIMESTAMP_URL is not: name the "
                          "timestamp server, or unset PALVEX_SIGN_TIMESTAMP_CA")

    @property
    def signs(self):
        return bool(self.pkcs12)


def release_time(environ, source_dir):
    """The last commit's time in SOURCE_DIR, or SOURCE_DATE_EPOCH when set."""
    epoch = environ.get("SOURCE_DATE_EPOCH", "")
    if epoch:
        if not re.fullmatch(r"[0-9]+", epoch):
            raise Refusal(f"SOURCE_DATE_EPOCH is '{epoch}', not a number of seconds")
        return int(epoch)
    try:
        result = tools.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"], merge=True)
        said, status = tools.text(result.stdout).rstrip("\n"), result.returncode
    except OSError as error:
        said, status = str(error), 1
    if status != 0 or not re.fullmatch(r"[0-9]+", said):
        raise Refusal(f"cannot take the release time from the last commit in '{source_dir}' ({said}): "
                      "release from a git clone, or set SOURCE_DATE_EPOCH")
    return int(said)

"""The release's settings: the PALVEX_SIGN_* variables and the release time."""
import os
import re

from .refusal import Refusal
from . import tools

# The settings that name files, as named from where the release was started.
FILE_SETTINGS = ("PALVEX_SIGN_PKCS12", "PALVEX_SIGN_PASSWORD_FILE", "PALVEX_SIGN_TIMESTAMP_CA",
                 "PALVEX_SIGN_PKCS11_MODULE", "PALVEX_SIGN_CERTIFICATES")
# The key in a token: the settings of that road, and those it needs.
TOKEN_SETTINGS = ("PALVEX_SIGN_PKCS11_KEY", "PALVEX_SIGN_PKCS11_MODULE", "PALVEX_SIGN_CERTIFICATES")
DEFAULT_TIMESTAMP_TIMEOUT = 60


class Signing:
    """What the PALVEX_SIGN_* variables ask for. An empty variable counts as
    unset. The key is in a PKCS#12 file (PALVEX_SIGN_PKCS12) or in a token
    (PALVEX_SIGN_PKCS11_KEY), never both."""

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
        self.timestamp_timeout = value("PALVEX_SIGN_TIMESTAMP_TIMEOUT")
        self.pkcs11_key = value("PALVEX_SIGN_PKCS11_KEY")
        self.pkcs11_module = value("PALVEX_SIGN_PKCS11_MODULE")
        self.certificates = value("PALVEX_SIGN_CERTIFICATES")

    def check(self):
        """A setting that would be ignored is refused: a mistyped name must
        not turn a signed or timestamped release into one without."""
        token_set = [name for name, text in zip(TOKEN_SETTINGS, (self.pkcs11_key, self.pkcs11_module,
                                                                  self.certificates)) if text]
        if self.pkcs12 and token_set:
            raise Refusal(f"PALVEX_SIGN_PKCS12 (a key in a file) and {', '.join(token_set)} (a key in a token) "
                          "are all set: sign with one key, and unset the other's settings")
        if token_set and not self.pkcs11_key:
            raise Refusal(f"{token_set[0]} is set but PALVEX_SIGN_PKCS11_KEY is not: name the token's key to sign "
                          f"with (a pkcs11: URI), or unset {token_set[0]}")
        if self.pkcs11_key and not self.certificates:
            raise Refusal("PALVEX_SIGN_PKCS11_KEY is set but PALVEX_SIGN_CERTIFICATES is not: name the PEM file "
                          "that holds the key's certificate, then its intermediates, then the root")
        if not self.signs:
            for name, text in (("PALVEX_SIGN_PASSWORD_FILE", self.password_file),
                               ("PALVEX_SIGN_TIMESTAMP_URL", self.timestamp_url),
                               ("PALVEX_SIGN_TIMESTAMP_CA", self.timestamp_ca),
                               ("PALVEX_SIGN_TIMESTAMP_TIMEOUT", self.timestamp_timeout)):
                if text:
                    raise Refusal(f"{name} is set but PALVEX_SIGN_PKCS12 is not, nor PALVEX_SIGN_PKCS11_KEY: "
                                  f"name the certificate or the token's key to sign with, or unset {name}")
        elif not self.timestamp_url:
            for name, text in (("PALVEX_SIGN_TIMESTAMP_CA", self.timestamp_ca),
                               ("PALVEX_SIGN_TIMESTAMP_TIMEOUT", self.timestamp_timeout)):
                if text:
                    raise Refusal(f"{name} is set but PALVEX_SIGN_TIMESTAMP_URL is not: name the timestamp "
                                  f"server, or unset {name}")
        for url in self.timestamp_servers:
            if not re.match(r"https?://[^/\s]", url):
                raise Refusal(f"PALVEX_SIGN_TIMESTAMP_URL names '{url}', not an http:// or https:// address")
        if self.timestamp_timeout and not re.fullmatch(r"[1-9][0-9]{0,4}", self.timestamp_timeout):
            raise Refusal(f"PALVEX_SIGN_TIMESTAMP_TIMEOUT is '{self.timestamp_timeout}', not a number of "
                          "seconds from 1 to 99999")

    @property
    def timestamp_servers(self):
        """The servers of PALVEX_SIGN_TIMESTAMP_URL, in the order to ask them."""
        return self.timestamp_url.split()

    @property
    def timestamp_limit(self):
        """Seconds to wait for each timestamp server's answer."""
        return int(self.timestamp_timeout) if self.timestamp_timeout else DEFAULT_TIMESTAMP_TIMEOUT

    @property
    def signs(self):
        return bool(self.pkcs12 or self.pkcs11_key)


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

"""The password file: named by PALVEX_SIGN_PASSWORD_FILE, and given to each
tool as the name of its file, never as a value. The password is the file's
first line without its line ending, LF or CRLF (a file written on Windows);
an empty first line, or an empty file, is an empty password."""
import os

from .refusal import Refusal


def checked(password_file, opens, secret="password"):
    """PASSWORD_FILE, refused when unset or unreadable. OPENS names what the
    SECRET (a password, a PIN) opens."""
    if not password_file:
        raise Refusal(f"PALVEX_SIGN_PASSWORD_FILE is not set: name the file that holds the {secret} of {opens}")
    if not (os.path.isfile(password_file) and os.access(password_file, os.R_OK)):
        raise Refusal(f"the password file {password_file} (PALVEX_SIGN_PASSWORD_FILE) cannot be read")
    return password_file


def as_tools_read_it(password_file, work):
    """A copy of the password in WORK, readable by its owner alone, as one
    line that openssl and osslsigncode both read as the password: openssl
    keeps a carriage return, and reads no password from an empty file."""
    try:
        with open(password_file, "rb") as file:
            first = file.read().split(b"\n", 1)[0]
    except OSError as error:
        raise Refusal(f"the password file {password_file} (PALVEX_SIGN_PASSWORD_FILE) cannot be read: "
                      f"{error.strerror}")
    if first.endswith(b"\r"):
        first = first[:-1]
    copy = os.path.join(work, "password")
    descriptor = os.open(copy, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(first + b"\n")
    return copy

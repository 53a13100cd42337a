"""The password file: named by PALVEX_SIGN_PASSWORD_FILE, and given to each
tool as the name of its file, never as a value."""
import os

from .refusal import Refusal


def checked(password_file, opens):
    """PASSWORD_FILE, refused when unset or unreadable. OPENS names what the
    password opens."""
    if not password_file:
        raise Refusal(f"PALVEX_SIGN_PASSWORD_FILE is not set: name the file that holds the password of {opens}")
    if not (os.path.isfile(password_file) and os.access(password_file, os.R_OK)):
        raise Refusal(f"the password file {password_file} (PALVEX_SIGN_PASSWORD_FILE) cannot be read")
    return password_file

"""What the release reads from a certificate: its subject, its extended key
usage, its validity and its hash."""
import base64
import calendar
import hashlib
import re
import time

from . import tools

_PEM = re.compile(rb"-----BEGIN CERTIFICATE-----\s*(.*?)-----END CERTIFICATE-----", re.DOTALL)


def pem_blocks(data):
    """The DER of each certificate in PEM text."""
    return [base64.b64decode(block) for block in _PEM.findall(data)]


def holds_certificate(path):
    with open(path, "rb") as file:
        return b"BEGIN CERTIFICATE" in file.read()


def _x509(path, *arguments):
    result = tools.run(["openssl", "x509", "-in", path, "-noout", *arguments])
    return tools.text(result.stdout)


def subject(path):
    said = _x509(path, "-subject", "-nameopt", "RFC2253").rstrip("\n")
    return said[len("subject="):] if said.startswith("subject=") else said


def extended_usage(path):
    """The names of the extended key usage, as openssl prints them, or ''."""
    lines = _x509(path, "-ext", "extendedKeyUsage").rstrip("\n").split("\n")[1:]
    return "\n".join(line.lstrip(" ") for line in lines)


def validity(path):
    """notBefore and notAfter, as openssl prints them."""
    said = _x509(path, "-startdate", "-enddate")
    dates = dict(line.split("=", 1) for line in said.split("\n") if "=" in line)
    return dates.get("notBefore", ""), dates.get("notAfter", "")


def seconds(openssl_time):
    """Seconds since 1970 of a time as openssl prints it (Jan  1 00:00:00 2021 GMT)."""
    return calendar.timegm(time.strptime(openssl_time, "%b %d %H:%M:%S %Y GMT"))


def sha256(path):
    """The SHA-256 of the first certificate's DER form."""
    with open(path, "rb") as file:
        return hashlib.sha256(pem_blocks(file.read())[0]).hexdigest()


def utc(epoch):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(epoch))

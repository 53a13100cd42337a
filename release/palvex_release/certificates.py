"""What the release reads from a certificate: its subject, its extended key
usage, its validity and its hash."""
import base64
import calendar
import hashlib
import re
import time

from . import der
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


EXTENDED_KEY_USAGE = "2.5.29.37"
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"
TIME_STAMPING = "1.3.6.1.5.5.7.3.8"
# The names openssl gives them.
USAGE_NAMES = {
    "1.3.6.1.5.5.7.3.1": "TLS Web Server Authentication",
    "1.3.6.1.5.5.7.3.2": "TLS Web Client Authentication",
    CODE_SIGNING: "Code Signing",
    "1.3.6.1.5.5.7.3.4": "E-mail Protection",
    TIME_STAMPING: "Time Stamping",
    "1.3.6.1.5.5.7.3.9": "OCSP Signing",
    "2.5.29.37.0": "Any Extended Key Usage",
}


def extended_usage(path):
    """The object identifiers of the first certificate's extended key usage,
    read from its DER form; empty without that extension."""
    with open(path, "rb") as file:
        certificate = der.parse(pem_blocks(file.read())[0])
    tbs = certificate.children()[0]
    for part in tbs.children():
        if part.tag != der.context(3):
            continue
        for extension in part.children()[0].children():
            fields = extension.children()
            if fields[0].oid() == EXTENDED_KEY_USAGE:
                return [usage.oid() for usage in der.parse(fields[-1].body).children()]
    return []


def usage_names(usages):
    """As openssl prints them, or 'none'."""
    return ", ".join(USAGE_NAMES.get(usage, usage) for usage in usages) or "none"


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

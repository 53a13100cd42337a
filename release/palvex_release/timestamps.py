"""RFC 3161 timestamps: each signed DLL stamped by the timestamp server
(PALVEX_SIGN_TIMESTAMP_URL) and its timestamp checked against the
authority's roots (PALVEX_SIGN_TIMESTAMP_CA, or the machine's CA
certificates) and its certificate's usage."""
import os
import re

from . import certificates
from . import der
from . import pe
from . import tools
from .refusal import Refusal

MACHINE_CAS = "/etc/ssl/certs/ca-certificates.crt"
SIGNED_DATA = "1.2.840.113549.1.7.2"
# The unsigned attribute of an Authenticode signature that holds its RFC
# 3161 timestamp, a signed message of its own.
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"


class Timestamping:
    def __init__(self, url, ca):
        self.url = url
        if ca:
            self.roots, self.roots_name = ca, f"{ca} (PALVEX_SIGN_TIMESTAMP_CA)"
        else:
            self.roots, self.roots_name = MACHINE_CAS, f"the machine's CA certificates, {MACHINE_CAS}"

    def check(self):
        if not (os.path.isfile(self.roots) and os.access(self.roots, os.R_OK)):
            raise Refusal(f"{self.roots_name} cannot be read")
        if not certificates.holds_certificate(self.roots):
            raise Refusal(f"{self.roots_name} holds no PEM certificate")

    def verify_arguments(self):
        return ["-TSA-CAfile", self.roots]

    def stamp(self, signed, dll):
        """Adds the server's timestamp to the signed file SIGNED (DLL as the
        release names it)."""
        stamped = signed + ".stamped"
        result = tools.run(["osslsigncode", "add", "-h", "sha256", "-ts", self.url, "-in", signed,
                            "-out", stamped], merge=True)
        if result.returncode != 0:
            raise Refusal(f"the timestamp server {self.url} gave no timestamp for {dll}: "
                          f"{tools.first_error(result.stdout)}")
        os.replace(stamped, signed)

    def judge(self, report, signed, dll, work):
        """The timestamp's part of the DLL's line, once osslsigncode's report
        and the release's own checks accept it."""
        # osslsigncode reports an untrusted timestamp on its own line, and
        # still accepts the signature.
        lines = report.split("\n")
        if not any(line.startswith("Timestamp Server Signature verification: ok") for line in lines):
            before = []
            for line in lines:
                before.append(line)
                if line.startswith("Timestamp Server Signature verification:"):
                    break
            reason = ";".join(tools.error_lines("\n".join(before)))
            raise Refusal(f"the timestamp that {self.url} gave {dll} does not verify against {self.roots_name}: "
                          f"{reason or 'osslsigncode found no timestamp'}")
        authority = os.path.join(work, os.path.basename(signed) + ".authority.pem")
        try:
            write_certificate(signed, authority, work)
        except (der.DerError, pe.PeError, CertificateError) as error:
            raise Refusal(f"cannot read the certificate of the timestamp that {self.url} gave {dll}: {error}")
        usage = certificates.extended_usage(authority)
        if not any("Time Stamping" in line for line in usage.split("\n")):
            raise Refusal(f"the timestamp server {self.url} signs with the certificate "
                          f"'{certificates.subject(authority)}', which cannot sign timestamps: its extended key "
                          f"usage is '{usage or 'none'}', without timeStamping")
        stamped_at = ""
        for line in lines:
            match = re.match(r"[ \t]*Timestamp time: (.*)", line)
            if match:
                stamped_at = match.group(1)
                break
        at = certificates.utc(certificates.seconds(stamped_at))
        return f", timestamp {at} by '{certificates.subject(authority)}' from {self.url}"


class CertificateError(Exception):
    pass


def token(dll):
    """The DER of the RFC 3161 timestamp token in the DLL's signature, or None."""
    content_info = der.parse(pe.signature(dll))
    parts = content_info.children()
    if len(parts) != 2 or parts[0].oid() != SIGNED_DATA or parts[1].tag != der.context(0):
        raise der.DerError("the signature is no PKCS#7 signed message")
    signed_data = parts[1].children()[0].children()
    signer_infos = [part for part in signed_data if part.tag == der.SET][-1:]
    if not signer_infos or not signer_infos[0].children():
        raise der.DerError("the signature has no signer")
    signer_info = signer_infos[0].children()[0]
    for part in signer_info.children():
        if part.tag != der.context(1):
            continue
        for attribute in part.children():
            oid, values = attribute.children()[:2]
            if oid.oid() == RFC3161_TIMESTAMP:
                return values.children()[0].encoding
    return None


def write_certificate(dll, output, work):
    """Writes the certificate that signed the DLL's timestamp to OUTPUT."""
    found = token(dll)
    if found is None:
        raise CertificateError("the signature holds no RFC 3161 timestamp")
    token_file = os.path.join(work, os.path.basename(output) + ".token.der")
    with open(token_file, "wb") as file:
        file.write(found)
    # Whom to trust is the caller's check; here only the signer is read.
    result = tools.run(["openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", token_file,
                        "-binary", "-out", os.devnull, "-signer", output])
    if result.returncode != 0:
        raise CertificateError(tools.first_error(result.stderr))

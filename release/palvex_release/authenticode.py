"""The parts of a DLL's Authenticode signature that its timestamp concerns:
the signature value that the timestamp stamps, and the RFC 3161 timestamp
token, kept as an unsigned attribute of the signer."""
from . import der
from . import pe

SIGNED_DATA = "1.2.840.113549.1.7.2"
# The unsigned attribute that holds an RFC 3161 timestamp token, a signed
# message of its own.
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"


class Signature:
    def __init__(self, value, token):
        self.value = value
        self.token = token


def _signer_info(content_info):
    parts = content_info.children()
    if len(parts) != 2 or parts[0].oid() != SIGNED_DATA or parts[1].tag != der.context(0):
        raise der.DerError("the signature is no PKCS#7 signed message")
    signed_data = parts[1].children()[0].children()
    signer_infos = [part for part in signed_data if part.tag == der.SET]
    if not signer_infos or len(signer_infos[-1].children()) != 1:
        raise der.DerError("the signature has not one signer")
    return signer_infos[-1].children()[0].children()


def read(path):
    """The signature of the PE file at PATH: its value and its timestamp
    token (DER), or None for a signature without one."""
    signer_info = _signer_info(der.parse(pe.signature(path)))
    values = [part for part in signer_info if part.tag == der.OCTET_STRING]
    if not values:
        raise der.DerError("the signer holds no signature value")
    token = None
    for part in signer_info:
        if part.tag != der.context(1):
            continue
        for attribute in part.children():
            fields = attribute.children()
            if len(fields) == 2 and fields[0].oid() == RFC3161_TIMESTAMP:
                token = fields[1].children()[0].encoding
    return Signature(values[0].body, token)

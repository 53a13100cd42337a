"""The Authenticode signature of a PE file, read from its certificate table."""
import struct


class PeError(Exception):
    pass


WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


def signature(path):
    """The PKCS#7 SignedData of the file's first certificate entry, DER
    (with whatever padding the entry carries after it)."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise PeError(f"{path} is not a PE file")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise PeError(f"{path} is not a PE file")
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = {0x10B: optional + 96, 0x20B: optional + 112}.get(magic)
    if directories is None:
        raise PeError(f"{path} has an optional header of unknown kind 0x{magic:x}")
    if struct.unpack_from("<I", data, directories - 4)[0] < 5:
        raise PeError(f"{path} has no certificate table")
    # The fifth directory, the certificate table, holds a file offset.
    offset, size = struct.unpack_from("<II", data, directories + 4 * 8)
    if size == 0:
        raise PeError(f"{path} is not signed")
    if offset + size > len(data) or size < 8:
        raise PeError(f"{path} has a certificate table that runs past its end")
    length, revision, kind = struct.unpack_from("<IHH", data, offset)
    if kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA or length < 8 or length > size:
        raise PeError(f"{path} holds no PKCS#7 signature in its certificate table")
    return data[offset + 8:offset + length]

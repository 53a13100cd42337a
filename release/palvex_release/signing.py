"""Signs DLLs in place with Authenticode (SHA-256, osslsigncode), then checks
that osslsigncode accepts each one against the certificate's own chain and
that its signer is that certificate. The key may be reached in more than one
way (KEY: pkcs12.Pkcs12Key, a file; token_key.Pkcs11Key, a token); the checks
here are the same for each.

The certificate must be able to sign code and be valid now: Windows judges a
signature without a timestamp by the time it checks it, and one with a
timestamp by the timestamp's time, never by the signing time that the
signature states. A signing time before the certificate was valid is
therefore signed as it is, and said so. A refusal names its cause and
leaves every DLL as it was."""
import os
import time

from . import certificates
from . import tools
from .refusal import Refusal


def check_signer(signer):
    subject = certificates.subject(signer)
    usage = certificates.extended_usage(signer)
    if certificates.CODE_SIGNING not in usage:
        raise Refusal(f"the certificate '{subject}' cannot sign code: its extended key usage is "
                      f"'{certificates.usage_names(usage)}', without codeSigning")
    now = time.time()
    not_before, not_after = certificates.validity(signer)
    if certificates.seconds(not_after) <= now:
        raise Refusal(f"the certificate '{subject}' cannot sign code: it expired on {not_after}")
    if certificates.seconds(not_before) > now:
        raise Refusal(f"the certificate '{subject}' cannot sign code: it is not valid before {not_before}")
    return subject, certificates.seconds(not_before)


def sign(key, signing_time, timestamping, work, dlls):
    """Signs each of DLLS, a list of (name as the release shows it, path),
    with KEY at SIGNING_TIME, and timestamps it when TIMESTAMPING (a
    timestamps.Timestamping) is given. The originals are replaced only once
    every DLL is signed and verified. Gives one line a DLL."""
    for tool in ("openssl", "osslsigncode"):
        tools.require(tool, tool)
    key.check()
    if timestamping:
        timestamping.check()
    os.makedirs(work, exist_ok=True)
    signer, chain = key.certificates(work)
    subject, valid_from = check_signer(signer)
    # What the line says of the key, once the key is known to be there and
    # to be the certificate's.
    key_part = key.reach(subject)
    # The signer is known by the SHA-256 of its certificate.
    leaf = certificates.sha256(signer)
    verify_roots = timestamping.verify_arguments() if timestamping else []
    lines, signed_files = [], []
    for index, (dll, path) in enumerate(dlls, 1):
        signed = os.path.join(work, f"{index}.signed.dll")
        result = tools.run(["osslsigncode", "sign", *key.sign_arguments(), "-h", "sha256",
                            "-time", str(signing_time), "-in", path, "-out", signed], merge=True)
        if result.returncode != 0:
            raise Refusal(f"osslsigncode cannot sign {dll}: {tools.first_error(result.stdout)}")
        stamp, notes = "", []
        if timestamping:
            stamp, notes = timestamping.stamp(signed, dll, work)
        verified = tools.run(["osslsigncode", "verify", "-CAfile", chain, *verify_roots,
                              "-require-leaf-hash", f"sha256:{leaf}", "-in", signed], merge=True)
        report = tools.text(verified.stdout)
        report_lines = report.split("\n")
        if any(line.startswith("Leaf hash match: failed") for line in report_lines):
            raise Refusal(f"the signer of {dll} is not the certificate '{subject}'")
        if verified.returncode != 0 or not any(line.startswith("Signature verification: ok")
                                               for line in report_lines):
            reasons = tools.verify_errors(report) or tools.error_lines(report)
            reason = "; ".join(reasons) or tools.first_error(report)
            raise Refusal(f"osslsigncode does not accept the signature of {dll} against {key.chain_name}: {reason}")
        line = (f"signed and verified: {dll}, signer '{subject}' (certificate sha256 {leaf}){key_part}, "
                f"signing time {certificates.utc(signing_time)}")
        if signing_time < valid_from:
            line += (f", before the certificate was valid (from {certificates.utc(valid_from)}): Windows "
                     "judges the signature at the time it checks it, or at its timestamp's, not at the signing time")
        lines += notes
        lines.append(line + stamp)
        signed_files.append(signed)
    # Only once every DLL is signed and verified are the originals replaced.
    for signed, (dll, path) in zip(signed_files, dlls):
        os.replace(signed, path)
    return lines

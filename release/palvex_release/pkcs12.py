"""The signer's key and certificates in a PKCS#12 file (PALVEX_SIGN_PKCS12),
opened with the password in a file: how osslsigncode reaches the key, and
where the signer's certificate and its chain come from."""
import os
import shutil

from . import certificates
from . import password
from . import tools
from .refusal import Refusal


class Pkcs12Key:
    def __init__(self, pkcs12, password_file):
        self.pkcs12 = pkcs12
        self.password_file = password_file
        # The password as the tools are given it (password.as_tools_read_it).
        self.password_copy = None

    @property
    def chain_name(self):
        """Where the chain that the signature is verified against comes from."""
        return f"the chain in {self.pkcs12}"

    def check(self):
        self.password_file = password.checked(self.password_file, self.pkcs12)
        if not os.path.exists(self.pkcs12):
            raise Refusal(f"the PKCS#12 file {self.pkcs12} (PALVEX_SIGN_PKCS12) does not exist")
        if not (os.path.isfile(self.pkcs12) and os.access(self.pkcs12, os.R_OK)):
            raise Refusal(f"the PKCS#12 file {self.pkcs12} (PALVEX_SIGN_PKCS12) cannot be read")

    def _read(self, output, *arguments):
        """openssl pkcs12's messages, or None when it read the file. PKCS#12
        files written before OpenSSL 3 need its legacy algorithms."""
        for legacy in ([], ["-legacy"]):
            result = tools.run(["openssl", "pkcs12", *legacy, "-in", self.pkcs12, "-passin",
                                f"file:{self.password_copy}", "-nokeys", *arguments, "-out", output])
            if result.returncode == 0:
                return None
            errors = tools.text(result.stderr)
            if "unsupported" not in errors.lower():
                return errors
        return errors

    def certificates(self, work):
        """Writes the signer's certificate and the chain above it into WORK;
        gives their paths."""
        signer, chain = os.path.join(work, "signer.pem"), os.path.join(work, "chain.pem")
        self.password_copy = password.as_tools_read_it(self.password_file, work)
        errors = self._read(signer, "-clcerts")
        if errors is not None:
            if "invalid password" in errors.lower() or "mac verify" in errors.lower():
                raise Refusal(f"wrong password: the password in {self.password_file} does not open {self.pkcs12}")
            raise Refusal(f"{self.pkcs12} is not a PKCS#12 file that openssl can read: {tools.first_error(errors)}")
        if not certificates.holds_certificate(signer):
            raise Refusal(f"{self.pkcs12} holds no certificate for its key")
        errors = self._read(chain, "-cacerts")
        if errors is not None:
            raise Refusal(f"cannot read the chain in {self.pkcs12}: {tools.first_error(errors)}")
        # A certificate that issued itself is its own chain.
        if not certificates.holds_certificate(chain):
            shutil.copyfile(signer, chain)
        return signer, chain

    def reach(self, subject):
        """The file holds the key with its certificate: nothing more to
        check, and the line names the certificate alone."""
        return ""

    def sign_arguments(self):
        """osslsigncode sign's arguments that name the key."""
        return ["-pkcs12", self.pkcs12, "-readpass", self.password_copy]

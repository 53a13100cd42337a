"""The signer's key in a token or an HSM, reached through its PKCS#11 library
(PALVEX_SIGN_PKCS11_MODULE, by default p11-kit's proxy) and named by a
pkcs11: URI (PALVEX_SIGN_PKCS11_KEY); its certificate and chain in a PEM file
(PALVEX_SIGN_CERTIFICATES); the token's PIN in PALVEX_SIGN_PASSWORD_FILE.

Before osslsigncode is asked to sign anything, the release finds the token
and the key itself, refuses a locked token without presenting the PIN,
refuses a certificate that is not the key's, and presents the PIN once: a
token locks itself after a few wrong PINs, and osslsigncode would present
it again for each DLL. osslsigncode then signs through OpenSSL's pkcs11
engine, and reads the PIN from its file."""
import base64
import os

from . import certificates
from . import der
from . import password
from . import pkcs11
from . import tools
from .pkcs11_uri import KeyUri
from .refusal import Refusal

_BIT_STRING = 0x03
_RSA = "1.2.840.113549.1.1.1"
_EC = "1.2.840.10045.2.1"
_CURVES = {"1.2.840.10045.3.1.7": "P-256", "1.3.132.0.34": "P-384", "1.3.132.0.35": "P-521"}


def _integer(data):
    return int.from_bytes(data, "big")


def certificate_key(certificate_der):
    """The public key of a certificate, as ('RSA', modulus, exponent) or
    ('EC', curve's DER, point)."""
    tbs = der.parse(certificate_der).children()[0].children()
    if tbs and tbs[0].tag == der.context(0):
        tbs = tbs[1:]
    algorithm, key = tbs[5].children()
    kind = algorithm.children()
    oid, bits = kind[0].oid(), key.body
    if key.tag != _BIT_STRING or not bits or bits[0] != 0:
        raise der.DerError("the certificate's public key is no whole bit string")
    if oid == _RSA:
        modulus, exponent = der.parse(bits[1:]).children()
        return ("RSA", _integer(modulus.body), _integer(exponent.body))
    if oid == _EC and len(kind) == 2:
        return ("EC", kind[1].encoding, bits[1:])
    raise der.DerError(f"the certificate's key is of a kind the release does not sign with ({oid})")


def described(key):
    if key[0] == "RSA":
        return f"RSA {key[1].bit_length()}-bit"
    curve = der.decode_oid(key[1][2:]) if key[1][:1] == bytes([der.OID]) else "?"
    return f"EC {_CURVES.get(curve, curve)}"


def _ec_point(data):
    """CKA_EC_POINT is the point in a DER OCTET STRING; some modules give
    the point alone."""
    try:
        element = der.parse(data)
        if element.tag == der.OCTET_STRING and element.end == len(data):
            return element.body
    except der.DerError:
        pass
    return data


def _hex(data):
    return data.hex() if data else "none"


class Pkcs11Key:
    def __init__(self, key_uri, module, certificates_file, password_file):
        self.uri = KeyUri(key_uri)
        self.module = module
        self.certificates_file = certificates_file
        self.password_file = password_file

    @property
    def chain_name(self):
        """Where the chain that the signature is verified against comes from."""
        return f"the chain in {self.certificates_file}"

    def check(self):
        if not self.module:
            self.module = _proxy_module()
        self.password_file = password.checked(self.password_file, f"the token that holds {self.uri.text}", "PIN")
        for path, name, what in ((self.module, "PALVEX_SIGN_PKCS11_MODULE", "the PKCS#11 module"),
                                 (self.certificates_file, "PALVEX_SIGN_CERTIFICATES", "the certificates' file")):
            if not os.path.exists(path):
                raise Refusal(f"{what} {path} ({name}) does not exist")
            if not (os.path.isfile(path) and os.access(path, os.R_OK)):
                raise Refusal(f"{what} {path} ({name}) cannot be read")
        # osslsigncode finds the engine by its name: Debian 12's osslsigncode
        # 2.5 refuses the engine's path.
        if tools.run(["openssl", "engine", "pkcs11"]).returncode != 0:
            raise Refusal("OpenSSL's pkcs11 engine is missing (Debian's libengine-pkcs11-openssl package)")

    def certificates(self, work):
        """Writes the signer's certificate, the chain above it, and both
        together (what the signature carries) into WORK; gives the first two."""
        with open(self.certificates_file, "rb") as file:
            blocks = certificates.pem_blocks(file.read())
        if not blocks:
            raise Refusal(f"{self.certificates_file} (PALVEX_SIGN_CERTIFICATES) holds no PEM certificate")
        signer, chain = os.path.join(work, "signer.pem"), os.path.join(work, "chain.pem")
        self._all = os.path.join(work, "certificates.pem")
        # A certificate that issued itself is its own chain.
        for path, held in ((signer, blocks[:1]), (chain, blocks[1:] or blocks[:1]), (self._all, blocks)):
            with open(path, "w") as file:
                file.write("".join(_pem(block) for block in held))
        self._signer_der = blocks[0]
        return signer, chain

    def reach(self, subject):
        """Finds the token and the key, checks that the certificate (whose
        subject is SUBJECT) is the key's, and presents the PIN once. Gives
        what the DLL's line says of the key."""
        try:
            wanted = certificate_key(self._signer_der)
        except (der.DerError, ValueError, IndexError) as error:
            raise Refusal(f"cannot read the public key of the certificate '{subject}' in "
                          f"{self.certificates_file}: {error}")
        try:
            module = pkcs11.Module(self.module)
        except pkcs11.ModuleError as error:
            raise Refusal(f"{self.module} (PALVEX_SIGN_PKCS11_MODULE) is not a PKCS#11 module that can be used: "
                          f"{error}")
        try:
            with module:
                found = self._reach(module, wanted, subject)
        except pkcs11.CallError as error:
            raise Refusal(f"the PKCS#11 module {self.module} failed: {error}")
        return f", key {self.uri.text} ({described(wanted)}, {found})"

    def _reach(self, module, wanted, subject):
        present = module.tokens()
        tokens = [(slot, info) for slot, info in present if self.uri.matches_token(info, pkcs11.text)]
        listed = ", ".join(f"'{pkcs11.text(info.label)}'" for _, info in present) or "none"
        if not tokens:
            raise Refusal(f"no token that {self.uri.text} (PALVEX_SIGN_PKCS11_KEY) names is present in "
                          f"{self.module}: tokens present: {listed}; plug the token in, or name one of these")
        if len(tokens) > 1:
            raise Refusal(f"{self.uri.text} (PALVEX_SIGN_PKCS11_KEY) names more than one token ({listed}): "
                          "name one with token= or serial=")
        slot, info = tokens[0]
        token = f"token '{pkcs11.text(info.label)}' serial {pkcs11.text(info.serial)}"
        if info.flags & pkcs11.USER_PIN_LOCKED:
            raise Refusal(f"the {token} is locked: too many wrong PINs blocked its user PIN, and the release did "
                          "not present the PIN; unblock it with its security officer's PIN")
        mismatch = (f"the certificate '{subject}' in {self.certificates_file} (PALVEX_SIGN_CERTIFICATES) is not "
                    f"the key's: its public key is not that of {self.uri.text} on the {token}")
        with module.session(slot) as session:
            # What the token shows without a PIN: a certificate for another
            # key is refused before the PIN is presented.
            public = [key for key in (self._public_key(session, handle) for handle in
                                      session.find(self._template(pkcs11.PUBLIC_KEY))) if key]
            if public and wanted not in public:
                raise Refusal(mismatch)
            pin = _read_pin(self.password_file)
            code = session.login(pin)
            if code in (pkcs11.PIN_INCORRECT, pkcs11.PIN_INVALID, pkcs11.PIN_LEN_RANGE):
                raise Refusal(f"wrong PIN: the PIN in {self.password_file} does not open the {token} (presented "
                              "once; the token counts each wrong PIN, and locks itself after a few)")
            if code == pkcs11.PIN_LOCKED:
                raise Refusal(f"the {token} is locked: too many wrong PINs blocked its user PIN; unblock it with "
                              "its security officer's PIN")
            if code == pkcs11.PIN_EXPIRED:
                raise Refusal(f"the PIN of the {token} has expired: set a new one")
            if code != pkcs11.OK:
                raise Refusal(f"the {token} refused the PIN in {self.password_file}: C_Login returned "
                              f"{pkcs11.return_name(code)}")
            keys = session.find(self._template(pkcs11.PRIVATE_KEY))
            if not keys:
                raise Refusal(f"the {token} holds no private key that {self.uri.text} (PALVEX_SIGN_PKCS11_KEY) "
                              f"names; its private keys: {self._listed(session)}")
            if len(keys) > 1:
                raise Refusal(f"{self.uri.text} (PALVEX_SIGN_PKCS11_KEY) names {len(keys)} private keys on the "
                              f"{token}: {self._listed(session)}; name one with object= and id=")
            key = self._key_of(session, keys[0])
            if key is None:
                raise Refusal(f"cannot read the public key of {self.uri.text} on the {token}: the token shows "
                              "neither a public key nor a certificate with its id")
            if key != wanted:
                raise Refusal(mismatch)
        return token

    def _template(self, kind):
        attributes = {"object": pkcs11.LABEL, "id": pkcs11.ID}
        return [(pkcs11.CLASS, pkcs11.ulong(kind))] + [(attributes[name], value)
                                                        for name, value in self.uri.key_template()]

    @staticmethod
    def _public_key(session, handle):
        """The key of a public key object, as certificate_key gives it."""
        kind = pkcs11.as_ulong(session.attribute(handle, pkcs11.KEY_TYPE))
        if kind == pkcs11.RSA:
            modulus = session.attribute(handle, pkcs11.MODULUS)
            exponent = session.attribute(handle, pkcs11.PUBLIC_EXPONENT)
            if modulus and exponent:
                return ("RSA", _integer(modulus), _integer(exponent))
        elif kind == pkcs11.EC:
            curve, point = session.attribute(handle, pkcs11.EC_PARAMS), session.attribute(handle, pkcs11.EC_POINT)
            if curve and point:
                return ("EC", curve, _ec_point(point))
        return None

    def _key_of(self, session, private):
        """The private key's public half: from the key itself (an RSA key's
        modulus), or from the public key or the certificate with its id."""
        key = self._public_key(session, private)
        if key is not None:
            return key
        key_id = session.attribute(private, pkcs11.ID)
        if not key_id:
            return None
        for handle in session.find([(pkcs11.CLASS, pkcs11.ulong(pkcs11.PUBLIC_KEY)), (pkcs11.ID, key_id)]):
            key = self._public_key(session, handle)
            if key is not None:
                return key
        for handle in session.find([(pkcs11.CLASS, pkcs11.ulong(pkcs11.CERTIFICATE)), (pkcs11.ID, key_id)]):
            value = session.attribute(handle, pkcs11.VALUE)
            try:
                return certificate_key(value) if value else None
            except (der.DerError, ValueError, IndexError):
                continue
        return None

    @staticmethod
    def _listed(session):
        keys = session.find([(pkcs11.CLASS, pkcs11.ulong(pkcs11.PRIVATE_KEY))])
        return ", ".join(f"'{(session.attribute(handle, pkcs11.LABEL) or b'').decode(errors='replace')}' "
                         f"(id {_hex(session.attribute(handle, pkcs11.ID))})" for handle in keys) or "none"

    def sign_arguments(self):
        """osslsigncode sign's arguments that name the key: the engine by its
        name, the module, the certificates, the key, and the PIN's file."""
        return ["-pkcs11module", self.module, "-certs", self._all, "-key", self.uri.text,
                "-readpass", self.password_file]


def _pem(block):
    text = base64.b64encode(block).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return "-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n"


def _read_pin(path):
    """The PIN as osslsigncode reads it from its file (2.5 and 2.9 alike):
    the file's bytes without the line ends at their end."""
    with open(path, "rb") as file:
        pin = file.read().rstrip(b"\r\n")
    if not pin:
        raise Refusal(f"the password file {path} (PALVEX_SIGN_PASSWORD_FILE) holds no PIN")
    return pin


def _proxy_module():
    """p11-kit's proxy module, which reaches every token whose module p11-kit
    knows (/usr/share/p11-kit/modules/)."""
    result = tools.run(["dpkg", "-L", "p11-kit-modules"])
    for line in tools.text(result.stdout).split("\n"):
        if line.endswith("/p11-kit-proxy.so"):
            return line
    raise Refusal("PALVEX_SIGN_PKCS11_MODULE is not set, and p11-kit's proxy module is not installed (Debian's "
                  "p11-kit-modules package): name the token's PKCS#11 library")

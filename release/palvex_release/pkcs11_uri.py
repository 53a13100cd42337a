"""A key named by an RFC 7512 pkcs11: URI (PALVEX_SIGN_PKCS11_KEY): the
token's and the key's attributes it names.

Only the attributes that both this release and OpenSSL's pkcs11 engine (which
osslsigncode signs through) read are taken: were one of them to ignore an
attribute, the two could reach different keys. A PIN in the URI is refused:
the URI goes on osslsigncode's command line."""
import re
import urllib.parse

from .refusal import Refusal

TOKEN_ATTRIBUTES = ("token", "manufacturer", "serial", "model")
KEY_ATTRIBUTES = ("object", "id", "type")
_NAME = "PALVEX_SIGN_PKCS11_KEY"


class KeyUri:
    def __init__(self, text):
        self.text = text
        if not text.lower().startswith("pkcs11:"):
            raise Refusal(f"{_NAME} is '{text}', not a pkcs11: URI (RFC 7512), such as "
                          "'pkcs11:token=LABEL;object=KEY;type=private'")
        path, _, query = text[len("pkcs11:"):].partition("?")
        if query:
            names = ", ".join(sorted({part.split("=", 1)[0] for part in query.split("&")}))
            if re.search(r"(^|&)pin-(value|source)=", query):
                raise Refusal(f"{_NAME} holds a PIN ({names}): put the PIN in the file that "
                              "PALVEX_SIGN_PASSWORD_FILE names, never in the URI")
            raise Refusal(f"{_NAME} has a query ({names}), which the release does not read: name the module in "
                          "PALVEX_SIGN_PKCS11_MODULE")
        self.attributes = {}
        for part in path.split(";") if path else []:
            name, equals, value = part.partition("=")
            if not equals:
                raise Refusal(f"{_NAME} has '{part}' in its path, not an attribute=value pair")
            if name not in TOKEN_ATTRIBUTES + KEY_ATTRIBUTES:
                raise Refusal(f"{_NAME} names '{name}', which the release does not read: name the token with "
                              f"{', '.join(a + '=' for a in TOKEN_ATTRIBUTES)} and the key with object= or id=")
            if name in self.attributes:
                raise Refusal(f"{_NAME} names '{name}' twice")
            try:
                self.attributes[name] = urllib.parse.unquote_to_bytes(value)
            except ValueError:
                raise Refusal(f"{_NAME} has a badly escaped '{name}' value")
        kind = self.attributes.get("type")
        if kind is not None and kind != b"private":
            raise Refusal(f"{_NAME} names an object of type '{kind.decode(errors='replace')}': name the private "
                          "key (type=private)")
        if "object" not in self.attributes and "id" not in self.attributes:
            raise Refusal(f"{_NAME} names no key: add object=LABEL or id=ID (pkcs11-tool --list-objects "
                          "shows both)")

    def matches_token(self, info, text):
        """Whether the token (its TokenInfo; TEXT reads its fields) is one the
        URI names."""
        fields = {"token": info.label, "manufacturer": info.manufacturer, "serial": info.serial,
                  "model": info.model}
        return all(text(fields[name]).encode() == self.attributes[name]
                   for name in TOKEN_ATTRIBUTES if name in self.attributes)

    def key_template(self):
        """The key's own attributes as (PKCS#11 attribute name, bytes)."""
        return [(name, self.attributes[name]) for name in ("object", "id") if name in self.attributes]

"""RFC 3161 timestamps: each signed DLL stamped by the first timestamp server
of PALVEX_SIGN_TIMESTAMP_URL that gives it a timestamp which verifies, and
each timestamp checked by the release itself, the same with every
osslsigncode: its token read from the DLL's signature, its message imprint
against the signature it stamps, its certificate's extended key usage, and
the token verified by openssl against the authority's roots
(PALVEX_SIGN_TIMESTAMP_CA, or the machine's CA certificates)."""
import calendar
import hashlib
import os
import time

from . import authenticode
from . import certificates
from . import der
from . import pe
from . import tools
from .refusal import Refusal
from .relay import Relay

MACHINE_CAS = "/etc/ssl/certs/ca-certificates.crt"
TST_INFO = "1.2.840.113549.1.9.16.1.4"
HASHES = {
    "1.3.14.3.2.26": "sha1",
    "2.16.840.1.101.3.4.2.1": "sha256",
    "2.16.840.1.101.3.4.2.2": "sha384",
    "2.16.840.1.101.3.4.2.3": "sha512",
}
# Each server is asked this many times for a DLL before the next one is,
# unless it let its time limit pass.
ATTEMPTS = 2
PAUSE = 1
# Variables that would send osslsigncode's query for 127.0.0.1 elsewhere.
PROXIES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


class Failure(Exception):
    """What one server's timestamp did wrong. RETRY: asking again may help."""

    def __init__(self, alone, listed, retry=False):
        super().__init__(alone)
        self.alone, self.listed, self.retry = alone, listed, retry


class Stamp:
    def __init__(self, at, authority):
        self.at, self.authority = at, authority


def _generalized_time(body):
    text = body.decode("ascii")
    if not text.endswith("Z"):
        raise der.DerError(f"the timestamp's time {text} is not in UTC")
    return calendar.timegm(time.strptime(text[:14], "%Y%m%d%H%M%S"))


def _tst_info(token):
    """The token's imprint algorithm, imprint and time."""
    parts = der.parse(token).children()
    signed_data = parts[1].children()[0].children()
    content = signed_data[2].children()
    if content[0].oid() != TST_INFO:
        raise der.DerError("the token holds no timestamp information")
    info = der.parse(content[1].children()[0].body).children()
    algorithm, imprint = info[2].children()
    times = [part for part in info if part.tag == 0x18]
    if not times:
        raise der.DerError("the timestamp has no time")
    return algorithm.children()[0].oid(), imprint.body, _generalized_time(times[0].body)


class Authority:
    """The roots a timestamp must verify against."""

    def __init__(self, ca):
        if ca:
            self.roots, self.name = ca, f"{ca} (PALVEX_SIGN_TIMESTAMP_CA)"
        else:
            self.roots, self.name = MACHINE_CAS, f"the machine's CA certificates, {MACHINE_CAS}"

    def check(self):
        if not (os.path.isfile(self.roots) and os.access(self.roots, os.R_OK)):
            raise Refusal(f"{self.name} cannot be read")
        if not certificates.holds_certificate(self.roots):
            raise Refusal(f"{self.name} holds no PEM certificate")

    def judge(self, path, url, dll, work):
        """The timestamp of the signed file PATH (DLL as the release names it)
        from URL, once it verifies; raises Failure otherwise."""
        def unreadable(why):
            return Failure(f"cannot read the timestamp that {url} gave {dll}: {why}",
                           f"{url} gave a timestamp that cannot be read: {why}")
        try:
            signature = authenticode.read(path)
            if signature.token is None:
                raise unreadable("the signature holds no RFC 3161 timestamp")
            algorithm, imprint, at = _tst_info(signature.token)
        except (der.DerError, pe.PeError, IndexError, ValueError) as error:
            raise unreadable(error)
        if algorithm not in HASHES or hashlib.new(HASHES[algorithm], signature.value).digest() != imprint:
            raise Failure(f"the timestamp that {url} gave {dll} does not stamp its signature",
                          f"{url} gave a timestamp that does not stamp the signature")
        token = os.path.join(work, "token.der")
        stamped = os.path.join(work, "signature.bin")
        authority = os.path.join(work, "authority.pem")
        for name, data in ((token, signature.token), (stamped, signature.value)):
            with open(name, "wb") as file:
                file.write(data)
        # The signer of the token, whose signature over it is checked here;
        # whom to trust is checked below.
        signer = tools.run(["openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", token,
                            "-binary", "-out", os.devnull, "-signer", authority])
        if signer.returncode != 0:
            raise unreadable(tools.first_error(signer.stderr))
        subject = certificates.subject(authority)
        usage = certificates.extended_usage(authority)
        if certificates.TIME_STAMPING not in usage:
            why = (f"signs with the certificate '{subject}', which cannot sign timestamps: its extended key "
                   f"usage is '{certificates.usage_names(usage)}', without timeStamping")
            raise Failure(f"the timestamp server {url} {why}", f"{url} {why}")
        verified = tools.run(["openssl", "ts", "-verify", "-token_in", "-in", token, "-data", stamped,
                              "-CAfile", self.roots])
        if verified.returncode != 0:
            errors = tools.text(verified.stderr)
            why = "; ".join(tools.verify_errors(errors)) or tools.first_error(errors)
            raise Failure(f"the timestamp that {url} gave {dll} does not verify against {self.name}: {why}",
                          f"{url} gave a timestamp that does not verify against {self.name}: {why}")
        return Stamp(at, subject)


class Timestamping:
    """The servers of PALVEX_SIGN_TIMESTAMP_URL, tried in order for each DLL,
    each asked at most ATTEMPTS times, each request bounded by LIMIT
    seconds."""

    def __init__(self, urls, ca, limit):
        self.urls = urls
        self.limit = limit
        self.authority = Authority(ca)

    def check(self):
        self.authority.check()

    def verify_arguments(self):
        return ["-TSA-CAfile", self.authority.roots]

    def _ask(self, relay, url, signed, dll, work):
        """One request to URL: the stamp on SIGNED once it verifies, or a
        Failure."""
        stamped = signed + ".stamped"
        # The relay bounds the wait for the server; this bounds the rest.
        bound = 2 * self.limit + 30
        relay.aim(url)
        environment = {name: value for name, value in os.environ.items() if name not in PROXIES}
        try:
            result = tools.run(["osslsigncode", "add", "-h", "sha256", "-ts", relay.url, "-in", signed,
                                "-out", stamped], merge=True, env=environment, timeout=bound)
            if relay.outcome is not None:
                # A server that let its time pass has had its chance.
                raise Failure(f"the timestamp server {url} gave no timestamp for {dll}: {relay.outcome}",
                              f"{url} gave no timestamp: {relay.outcome}", retry=not relay.timed_out)
            if result.returncode != 0:
                why = tools.first_error(result.stdout)
                raise Failure(f"osslsigncode cannot add the timestamp that {url} gave {dll}: {why}",
                              f"osslsigncode cannot add the timestamp that {url} gave: {why}")
            stamp = self.authority.judge(stamped, url, dll, work)
            os.replace(stamped, signed)
            return stamp
        except tools.TimedOut:
            raise Failure(f"osslsigncode did not add the timestamp of {url} to {dll} within "
                          f"{bound} s", f"osslsigncode did not add its timestamp within {bound} s", retry=True)
        finally:
            if os.path.exists(stamped):
                os.remove(stamped)

    def stamp(self, signed, dll, work):
        """Stamps the signed file SIGNED (DLL as the release names it) in
        place. Gives the DLL's line's timestamp part, and a note for each
        server that failed before one stamped it."""
        failures = []
        with Relay(self.limit) as relay:
            for url in self.urls:
                for attempt in range(1, ATTEMPTS + 1):
                    try:
                        stamp = self._ask(relay, url, signed, dll, work)
                    except Failure as failure:
                        if attempt == 1:
                            failures.append([failure, 1])
                        else:
                            failures[-1] = [failure, attempt]
                        if failure.retry and attempt < ATTEMPTS:
                            time.sleep(PAUSE)
                            continue
                        break
                    notes = [f"for {dll}, {_listed(*entry)}" for entry in failures]
                    return (f", timestamp {certificates.utc(stamp.at)} by '{stamp.authority}' from {url}", notes)
        if len(failures) == 1:
            failure, times = failures[0]
            raise Refusal(failure.alone + _times(times))
        raise Refusal(f"no timestamp server gave {dll} a timestamp that verifies: "
                      + "; ".join(_listed(*entry) for entry in failures))


def _times(times):
    return f" (asked {times} times)" if times > 1 else ""


def _listed(failure, times):
    """What one server did, the last time it was asked."""
    return failure.listed + _times(times)

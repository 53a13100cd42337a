"""The way osslsigncode asks a timestamp server: through an HTTP relay on
127.0.0.1 that the release runs. osslsigncode builds the query and adds the
timestamp to the DLL; the relay forwards the query, bounds the wait for the
answer by the time limit, and says what the server did in words of its own,
whatever osslsigncode's version would print."""
import http.client
import http.server
import threading
import time
import urllib.error
import urllib.request

from . import der

# More than any timestamp reply: a server that sends more is not one.
LARGEST_REPLY = 1 << 20


def reply_problem(reply):
    """Why REPLY is no granted RFC 3161 timestamp reply, or None."""
    try:
        fields = der.parse(reply).children()
        status = fields[0].children()[0]
        if status.tag != der.INTEGER:
            raise der.DerError("its status is no integer")
    except (der.DerError, IndexError):
        return "its answer is no timestamp reply"
    code = int.from_bytes(status.body, "big", signed=True)
    # granted (0) and grantedWithMods (1) come with a token.
    if code not in (0, 1):
        return f"it refused to stamp (status {code})"
    if len(fields) < 2:
        return "its answer holds no timestamp"
    return None


class Relay:
    def __init__(self, limit):
        self.limit = limit
        self.upstream = None
        self.outcome = None
        self.timed_out = False
        self._server = http.server.HTTPServer(("127.0.0.1", 0), _Handler)
        self._server.relay = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}/"

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exception):
        self._server.shutdown()
        self._server.server_close()

    def aim(self, upstream):
        """The server that the next query goes to."""
        self.upstream, self.outcome, self.timed_out = upstream, None, False

    def forward(self, query):
        """The server's reply to QUERY, or None; self.outcome says what the
        server did when it gave no reply that osslsigncode can use."""
        request = urllib.request.Request(self.upstream, data=query, method="POST",
                                         headers={"Content-Type": "application/timestamp-query"})
        deadline = time.monotonic() + self.limit
        late = f"no answer within {self.limit} s (PALVEX_SIGN_TIMESTAMP_TIMEOUT)"
        try:
            with urllib.request.urlopen(request, timeout=self.limit) as response:
                reply = b""
                while True:
                    chunk = response.read1(65536)
                    if not chunk:
                        break
                    reply += chunk
                    if time.monotonic() > deadline:
                        self.outcome, self.timed_out = late, True
                        return None
                    if len(reply) > LARGEST_REPLY:
                        self.outcome = f"its answer is larger than {LARGEST_REPLY} bytes"
                        return None
        except urllib.error.HTTPError as error:
            self.outcome = f"it answered HTTP {error.code} {error.reason}"
            return None
        except urllib.error.URLError as error:
            reason = error.reason
            if isinstance(reason, TimeoutError):
                self.outcome, self.timed_out = late, True
            else:
                self.outcome = f"cannot connect: {getattr(reason, 'strerror', None) or reason}"
            return None
        except TimeoutError:
            self.outcome, self.timed_out = late, True
            return None
        except (OSError, http.client.HTTPException) as error:
            self.outcome = f"its answer broke off: {error}"
            return None
        self.outcome = reply_problem(reply)
        return reply if self.outcome is None else None


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        reply = self.server.relay.forward(query)
        try:
            self.send_response(200 if reply is not None else 502)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply or b"")))
            self.end_headers()
            if reply:
                self.wfile.write(reply)
        except OSError:
            # osslsigncode may close the connection once it has read a
            # failure's status line; what the server did is known already.
            pass

    def log_message(self, format, *arguments):
        pass

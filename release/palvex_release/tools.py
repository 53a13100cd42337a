"""Running the tools the release calls, and reading their messages."""
import re
import shutil
import subprocess

from .refusal import Refusal


def require(tool, package):
    if shutil.which(tool) is None:
        raise Refusal(f"{tool} is missing (Debian's {package} package)")


def run(arguments, *, cwd=None, env=None, input=None, merge=False):
    """Runs a tool to its end. stdout and stderr come back as text; with
    merge, stderr is part of stdout, in the order the tool wrote them."""
    return subprocess.run(arguments, cwd=cwd, env=env, input=input, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                          stdin=None if input is not None else subprocess.DEVNULL)


def text(data):
    if data is None:
        return ""
    return data.decode("utf-8", errors="replace")


# osslsigncode's progress lines and generic lines, which say nothing of a cause.
_NOISE = re.compile(r'^(Failed$|PE checksum|Connecting to |RFC 3161 timestamping failed'
                    r'|Use the "-t" option|Unable to set unauthenticated attributes)', re.IGNORECASE)
# OpenSSL 3's error lines: code:error:code:library:function:reason:file:line:
_OPENSSL_ERROR = re.compile(r'^[0-9A-F]*:error:[0-9A-F]*:[^:]*:[^:]*:([^:]*):.*')


def first_error(output):
    """A tool's messages in one line: OpenSSL's error lines cut to their
    reason, osslsigncode's progress and generic lines left out."""
    if isinstance(output, bytes):
        output = text(output)
    kept = []
    for line in output.split("\n"):
        if not line.strip() or _NOISE.match(line):
            continue
        line = _OPENSSL_ERROR.sub(r"\1", line, count=1)
        if line not in kept:
            kept.append(line)
    return "; ".join(kept[:3])


def joined(output):
    """A tool's messages joined into one line."""
    if isinstance(output, bytes):
        output = text(output)
    return " ".join(output.rstrip("\n").split("\n")) if output else ""


def error_lines(report):
    """osslsigncode's "Error: " lines, what follows that word, each once."""
    found = []
    for line in report.split("\n"):
        index = line.find("Error: ")
        if index >= 0 and line[index + 7:] not in found:
            found.append(line[index + 7:])
    return found

"""The changelog of a release: its entry checked, and its section in
Debian's format."""
import re

from .refusal import Refusal


def check(text, version):
    """Refuses a changelog that has no entry for the release, or that still
    lists changes under "Unreleased": those are changes the release holds but
    does not name."""
    lines = text.split("\n")
    heading = re.compile("## " + re.escape(version) + "( |$)")
    if not any(heading.match(line) for line in lines):
        raise Refusal(f'CHANGELOG.md has no entry for {version}: add a "## {version}" section that says what '
                      'changed')
    unreleased = False
    for line in lines:
        if line.startswith("## "):
            unreleased = re.fullmatch(r"## Unreleased[ \t]*", line) is not None
        elif unreleased and re.search(r"[^ \t]", line):
            raise Refusal('CHANGELOG.md lists changes under "Unreleased": move them into the '
                          f'"## {version}" section that this release ships, or raise the version, before '
                          'packing it')


def debian_items(text, version):
    """The "## VERSION" section's items as a Debian changelog's: "- " items
    as "  * ", their further lines indented two more."""
    items, inside = [], False
    for line in text.split("\n"):
        if line == f"## {version}":
            inside = True
        elif line.startswith("## "):
            inside = False
        elif inside and line.startswith("- "):
            items.append("  * " + line[2:])
        elif inside and line.startswith("  "):
            items.append("  " + line)
    return items

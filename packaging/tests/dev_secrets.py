#!/usr/bin/env python3
"""Looks for development secrets in an extracted package tree.

The secrets are the test-login secret each build was configured with and the demo material that
`make run` keeps in the build directories (the demo service's signing key and the test-login
secret file): every file of a "demo" directory directly inside a build directory, and the last
run's private server configuration in its "logs" directory (a WireGuard private key). The keys of
the demo's servers live only in the run's directory under /run and go with it. Each is
looked for as written and, where it is an encoded key, as its bytes and their other usual
encodings, in every file of the package.

Usage: dev_secrets.py <extracted package root> <build dir> [<more build dirs> ...]
Exit status 0 when nothing is found, 1 when something is.
"""

import base64
import binascii
import os
import re
import sys

MIN_TEXT = 8  # a shorter secret cannot be told apart from chance matches
MIN_BYTES = 16
MAX_DEMO_FILE = 64 * 1024
TOKEN = re.compile(rb"[A-Za-z0-9+/=_-]{16,}")


def encodings(raw):
    """The usual text forms of a key's bytes."""
    b64 = base64.b64encode(raw)
    url = base64.urlsafe_b64encode(raw)
    return {raw, raw.hex().encode(), raw.hex().upper().encode(), b64, b64.rstrip(b"="), url,
            url.rstrip(b"=")}


def decodings(token):
    """The bytes a token may encode: hex, base64 or base64url, padded or not."""
    out = []
    if len(token) % 2 == 0 and re.fullmatch(rb"[0-9a-fA-F]+", token):
        out.append(binascii.unhexlify(token))
    padded = token + b"=" * (-len(token) % 4)
    for decode in (base64.b64decode, base64.urlsafe_b64decode):
        try:
            out.append(decode(padded, validate=True) if decode is base64.b64decode
                       else decode(padded))
        except (binascii.Error, ValueError):
            pass
    return [raw for raw in out if len(raw) >= MIN_BYTES]


def looks_random(token):
    """A token that is a key or secret rather than a word of the format around it."""
    has = lambda pattern: re.search(pattern, token) is not None
    return (has(rb"[0-9]") and has(rb"[a-z]") and has(rb"[A-Z]")) or (
        len(token) >= 32 and re.fullmatch(rb"[0-9a-fA-F]+", token) is not None)


def needles_of_text(text, whole):
    needles = {}
    stripped = text.strip()
    if whole and len(stripped) >= MIN_TEXT:
        needles[stripped] = "its content"
    for token in TOKEN.findall(text):
        if not looks_random(token):
            continue
        needles[token] = "a key in it"
        for raw in decodings(token):
            for form in encodings(raw):
                needles[form] = "a key in it, re-encoded"
            # A PKCS#8 Ed25519 private key ends with the 32-byte seed.
            if len(raw) == 48:
                for form in encodings(raw[-32:]):
                    needles[form] = "the seed of the key in it"
    return needles


def demo_files(build_dirs):
    for build in build_dirs:
        demo = os.path.join(build, "demo")
        paths = [os.path.join(demo, name) for name in sorted(os.listdir(demo))] if os.path.isdir(
            demo) else []
        paths.append(os.path.join(build, "logs", "demo-private-server.conf"))
        for path in paths:
            if os.path.isfile(path) and not os.path.islink(path):
                if os.path.getsize(path) <= MAX_DEMO_FILE:
                    yield path


def configured_secrets(build):
    """The test-login secret fixed into this build's program, from its generated settings."""
    header = os.path.join(build, "client", "generated", "client", "src", "core", "config",
                          "build_settings.h")
    if not os.path.isfile(header):
        return {}
    with open(header, "rb") as f:
        match = re.search(rb'kTestLoginSecret = R"v\((.*?)\)v"', f.read())
    secret = match.group(1).strip() if match else b""
    return {secret: "the test-login secret this build carries"} if secret else {}


def package_files(root):
    for parent, _, names in os.walk(root):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root, builds = sys.argv[1], sys.argv[2:]

    needles = {}  # needle bytes -> where it comes from
    for build in builds:
        for needle, why in configured_secrets(build).items():
            needles.setdefault(needle, f"{build}: {why}")
    for path in demo_files(builds):
        with open(path, "rb") as f:
            content = f.read()
        for needle, why in needles_of_text(content, whole=True).items():
            needles.setdefault(needle, f"{path}: {why}")
    sources = sorted({why.split(": ")[0] for why in needles.values()})
    print(f"looking for {len(needles)} forms of secrets from: {', '.join(sources) or 'nothing'}")

    files = list(package_files(root))
    # The search itself must work: the package names its daemon, so this must be found.
    control = b"vantorell-tunneld"
    if not any(control in open(p, "rb").read() for p in files):
        print(f"FAIL: the search finds nothing, not even {control.decode()}")
        return 1

    found = 0
    for path in files:
        rel = os.path.relpath(path, root)
        if "/demo/" in f"/{rel}" or os.path.basename(rel) == "test_login_secret":
            print(f"FAIL: the package ships demo material: /{rel}")
            found += 1
        with open(path, "rb") as f:
            data = f.read()
        for needle, why in needles.items():
            if needle in data:
                print(f"FAIL: /{rel} holds {why}")
                found += 1
    if found:
        return 1
    print(f"none of them in the {len(files)} files of the package")
    return 0


if __name__ == "__main__":
    sys.exit(main())

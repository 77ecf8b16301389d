#!/usr/bin/python3
"""make run's choice of the catalog's other locations, by the engines it finds.

Usage (ctest starts it in a network namespace of its own, as root):
  demo_engines.py SOURCE_DIR TOOLS_BUILD_DIR

Runs the demo's server setup (scripts/demo/servers.sh) with a PATH made for each case: the tools
it needs, plus stand-in programs named like the engines. The stand-ins are there only to be
found; each records every call, and only the version question may ever reach one. Where the
engines are found, the servers' configurations must match the members of the locations' bundles
and the demo service's catalog must list the locations as healthy; where one is missing, its
location has no server, the catalog lists it in maintenance (the client shows it as unavailable)
and one line says which engine brings it, what is missing and how to add it.

Exit status 0 when every check held, 1 otherwise.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
from check_lines import check, failures  # noqa: E402  (after the line above)

SOURCE, TOOLS = sys.argv[1:3]
SERVICE = os.path.join(TOOLS, "tests/fakes/control_plane/vantorell-fake-control-plane")
PORT = 18480
NEEDED = ("bash", "wg", "openssl", "od", "tr", "head", "base64", "cat", "timeout", "grep", "mv")


def write_program(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def stand_in(directory, name, calls, answer=None):
    """A program that records its call; it answers the version question when told to."""
    reply = f'[ "$1" = --version ] && echo "{answer}" && exit 0\n' if answer else ""
    write_program(os.path.join(directory, name),
                  f'#!/bin/sh\necho "{name} $*" >>"{calls}"\n{reply}exit 1\n')


def wg_public(private_key):
    return subprocess.run(["wg", "pubkey"], input=private_key + "\n", capture_output=True,
                          text=True, check=True).stdout.strip()


def std_key(url_key):
    key = url_key.replace("-", "+").replace("_", "/")
    return key + "=" * (-len(key) % 4)


def read_ini(path):
    out, section = {}, ""
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]")
            elif "=" in line:
                key, value = line.split("=", 1)
                out[f"{section}.{key.strip()}"] = value.strip()
    return out


def range_text(pair):
    return f"{pair[0]}-{pair[1]}"


def check_awg(name, servers, location):
    conf = read_ini(os.path.join(servers, "vdemo-awg.conf"))
    awg = location["awg"]
    check(wg_public(conf["Interface.PrivateKey"]) == awg["public_key"],
          f"{name}: the bundle's server key is the AmneziaWG server's")
    check(wg_public(awg["private_key"]) == conf["Peer.PublicKey"],
          f"{name}: the server's peer is the bundle's client key")
    check(conf["Interface.ListenPort"] == str(location["server"]["port"]) and
          location["server"]["host"] == "192.0.2.3",
          f"{name}: the bundle points at the server's own address and port")
    check(conf["Peer.AllowedIPs"] == awg["addresses"][0] and
          conf["Interface.Address"].split("/")[0] == location["dns"]["servers"][0] == awg["dns"][0],
          f"{name}: client address and name server match the server's tunnel")
    expected = {"HeaderProtectionKey": awg["header_protection_key"],
                "RandomTrailers": "on" if awg["random_trailers"] else "off",
                "DisableCookies": "on" if awg["disable_cookies"] else "off",
                "Jc": str(awg["jc"]), "Jmin": str(awg["jmin"]), "Jmax": str(awg["jmax"])}
    for i in range(1, 5):
        expected[f"S{i}"] = str(awg[f"s{i}"])
        expected[f"H{i}"] = range_text(awg[f"h{i}"])
    wrong = {k: (conf.get("Interface." + k), v) for k, v in expected.items()
             if conf.get("Interface." + k) != v}
    check(not wrong, f"{name}: the server's obfuscation values are the bundle's {wrong}")


def check_reality(name, servers, location):
    with open(os.path.join(servers, "reality.json")) as f:
        server = json.load(f)
    inbound = server["inbounds"][0]
    reality = inbound["streamSettings"]["realitySettings"]
    xray = location["xray"]
    check(wg_public(std_key(reality["privateKey"])) == std_key(xray["public_key"]),
          f"{name}: the bundle's REALITY public key is the server's")
    check(reality["shortIds"] == [xray["short_id"]] and
          reality["serverNames"] == [xray["server_name"]],
          f"{name}: short id and server name match")
    check(inbound["settings"]["clients"] == [{"id": xray["uuid"], "flow": xray["flow"]}],
          f"{name}: the server admits the bundle's client id and flow")
    check(inbound["listen"] == location["server"]["host"] == "192.0.2.4" and
          inbound["port"] == location["server"]["port"],
          f"{name}: the bundle points at the server's own address and port")
    check(reality["dest"] == "127.0.0.1:8443" and
          all(os.path.exists(os.path.join(servers, f)) for f in ("reality-site.crt",
                                                                    "reality-site.key")),
          f"{name}: the borrowed TLS site has its certificate")


def catalog(demo_dir, servers_file, log):
    """The locations the demo service lists for a servers file: id -> health status."""
    service = subprocess.Popen(
        [SERVICE, "--demo", "--data", os.path.join(SOURCE, "tests/fakes/control_plane/demo_data.json"),
         "--servers", servers_file, "--demo-dir", demo_dir, "--port", str(PORT)],
        stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        line = service.stdout.readline()
        if not line.startswith("demo_base_url="):
            return None
        base = line.split("=", 1)[1].strip()
        with open(os.path.join(demo_dir, "test_login_secret")) as f:
            secret = f.read().strip()
        signin = urllib.request.Request(base + "/client/auth/test-login", data=b"{}", method="POST",
                                        headers={"x-client-test-login-auth": secret,
                                                 "Content-Type": "application/json"})
        token = json.load(urllib.request.urlopen(signin, timeout=10))["access_token"]
        read = urllib.request.Request(base + "/client/vpn/catalog",
                                      headers={"Authorization": "Bearer " + token})
        return {s["id"]: s.get("health_status")
                for s in json.load(urllib.request.urlopen(read, timeout=10))["servers"]}
    finally:
        service.terminate()
        service.wait(10)


def main():
    if os.getuid() != 0:
        print("needs root for a network namespace of its own: skipped")
        return 77
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="vantorell-demo-engines.")
    try:
        return run_cases(work)
    finally:
        shutil.rmtree(work)


def run_cases(work):
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    for name in NEEDED:
        os.symlink(shutil.which(name), os.path.join(tools, name))
    demo = os.path.join(work, "build")
    os.makedirs(demo)
    subprocess.run(["bash", "-c", 'source "$1/scripts/demo/common.sh"; demo_material "$2"',
                    "_", SOURCE, demo], check=True)
    v31, v30 = "awg v3.1.2 linux-userspace", "awg v3.0.9 linux-userspace"
    # name, stand-ins on PATH {program: version answer}, extra environment, locations served,
    # the words of the line of each location without a server
    cases = [
        ("every engine installed",
         {"awg-quick": None, "awg": v31, "amneziawg-go": None, "xray": None}, {},
         ["demo-fi-amneziawg", "demo-nl-reality"], {}),
        ("no engine installed", {}, {}, [],
         {"AmneziaWG location demo-fi-amneziawg": "awg-quick is not installed",
          "Xray REALITY location demo-nl-reality": "xray is not installed"}),
        ("AmneziaWG tools of another version",
         {"awg-quick": None, "awg": v30, "amneziawg-go": None, "xray": None}, {},
         ["demo-nl-reality"],
         {"AmneziaWG location demo-fi-amneziawg": "awg reports awg v3.0.9 linux-userspace, not v3.1."}),
        ("no user-space AmneziaWG for the server",
         {"awg-quick": None, "awg": v31}, {}, [],
         {"AmneziaWG location demo-fi-amneziawg": "amneziawg-go is not installed",
          "Xray REALITY location demo-nl-reality": "xray is not installed"}),
        ("the engines named by the daemon's variables",
         {"awg": v31, "amneziawg-go": None},
         {"VANTORELL_LINUX_XRAY_BIN": "aside/xray", "VANTORELL_LINUX_AWG_BIN": "aside/awg-quick"},
         ["demo-fi-amneziawg", "demo-nl-reality"], {}),
        ("a daemon variable naming no program",
         {"awg-quick": None, "awg": v31, "amneziawg-go": None, "xray": None},
         {"VANTORELL_LINUX_XRAY_BIN": "aside/none"}, ["demo-fi-amneziawg"],
         {"Xray REALITY location demo-nl-reality": "VANTORELL_LINUX_XRAY_BIN"}),
    ]
    for index, (name, programs, env_extra, served, left_out) in enumerate(cases):
        case = os.path.join(work, f"case{index}")
        stand, aside, servers = (os.path.join(case, d) for d in ("stand-ins", "aside", "servers"))
        for d in (stand, aside, servers):
            os.makedirs(d)
        calls = os.path.join(case, "calls")
        open(calls, "w").close()
        for program, answer in programs.items():
            stand_in(stand, program, calls, answer)
        for program in ("xray", "awg-quick"):
            stand_in(aside, program, calls)
        env = {"PATH": f"{tools}:{stand}", "LANG": "C.UTF-8"}
        for key, value in env_extra.items():
            env[key] = os.path.join(case, value)
        result = subprocess.run(
            [shutil.which("bash"), "-c", 'set -euo pipefail; source "$1/scripts/demo/common.sh"; '
             'source "$1/scripts/demo/servers.sh"; demo_prepare_locations "$2"; '
             'demo_write_locations "$2"', "_", SOURCE, servers],
            env=env, capture_output=True, text=True, timeout=60)
        if not check(result.returncode == 0, f"{name}: the setup runs ({result.stderr.strip()})"):
            continue
        lines = result.stdout.strip().splitlines()
        with open(os.path.join(servers, "locations.json")) as f:
            locations = json.load(f)
        check(sorted(locations) == served, f"{name}: the servers file holds {served} ({sorted(locations)})")
        for location, reason in left_out.items():
            said = [line for line in lines if location in line]
            engine = "the AmneziaWG engine" if "AmneziaWG" in location else "the Xray engine"
            check(len(said) == 1 and "is listed as unavailable" in said[0] and
                  f"{engine} brings it" in said[0] and reason in said[0] and
                  "to add it" in said[0] and "README, Engines" in said[0],
                  f"{name}: one line says {location} is listed as unavailable, that {engine} "
                  f"brings it, what is missing and how to add it {said}")
        check(len(lines) == len(left_out), f"{name}: nothing else is said {lines}")
        for location in served:
            if location == "demo-fi-amneziawg":
                check_awg(name, servers, locations[location])
            else:
                check_reality(name, servers, locations[location])
        files = set(os.listdir(servers))
        check(("vdemo-awg.conf" in files) == ("demo-fi-amneziawg" in served) and
              ("reality.json" in files) == ("demo-nl-reality" in served),
              f"{name}: a server configuration only for a location served ({sorted(files)})")
        with open(calls) as f:
            ran = f.read().split("\n")[:-1]
        check(all(call == "awg --version" for call in ran),
              f"{name}: the stand-ins were only asked for a version ({ran})")
        with open(os.path.join(case, "service.log"), "w") as log:
            listed = catalog(os.path.join(demo, "demo"), os.path.join(servers, "locations.json"), log)
        want = {location: "healthy" if location in served else "maintenance"
                for location in ("demo-fi-amneziawg", "demo-nl-reality")}
        check(listed == want, f"{name}: the demo service's catalog lists {want} ({listed})")
    print(f"{len(failures)} check(s) failed" if failures else "all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes the linker script that puts the code libclientcore.so runs at start side by side.

The kernel maps a library's code 64 KiB around each page a process touches, so the code the
client runs up to its first screen, some 1 MiB spread over 10 MiB, kept 6 MiB of the library
resident. This runs the built client under callgrind on a private X display (with a session bus
and a home of its own, no daemon, no service, no stored session) until it shows its first screen,
then the memory benchmark's connected home page (what a signed-in client shows first) the same
way, takes the library's functions that ran and the input section each lies in, and writes a
script fragment that places those sections in one output section ahead of .text: the first
screen's, then the home page's that are not among them, each group sorted by name so that a new
profile changes the script only where the code did. Sections the script names that a later build lacks are simply not matched,
so a stale script costs only memory; run this again after large changes to the start-up path:

  cmake --build build/rel --target vantorell_client_bundle client_memory_bench
  bench/client_memory_start_order.py build/rel client/clientcore_start_order.ld [--seconds N]

and check the effect with client_memory_bench --whole.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def profile(program, seconds, work):
    """Runs a program (a list: path and arguments) under callgrind; returns the profile's path."""
    name = os.path.basename(program[0])
    out = os.path.join(work, name + ".callgrind")
    home = os.path.join(work, name + "-home")
    env = dict(os.environ)
    for key, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        env[key] = os.path.join(home, sub)
        os.makedirs(env[key], exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    env.update(GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "800x600x24",
                             "-nolisten", "tcp"], pass_fds=[write_fd],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as display:
        number = display.readline().strip()
    if not number:
        sys.exit("no Xvfb display")
    env["DISPLAY"] = ":" + number
    pid_file = os.path.join(work, name + ".pid")
    # The shell notes its pid and becomes valgrind, so that exactly it is told to end (callgrind
    # writes its profile when the program ends on a signal).
    command = ('echo $$ > "$0"; out=$1; shift; exec valgrind --tool=callgrind --demangle=no '
               '--compress-strings=no --compress-pos=no --callgrind-out-file="$out" "$@"')
    with open(os.path.join(work, name + ".log"), "w") as log:
        session = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", command, pid_file, out,
                                    *program], env=env, stdout=log, stderr=log)
        try:
            time.sleep(seconds)
            with open(pid_file) as f:
                os.kill(int(f.read()), signal.SIGTERM)
            session.wait(timeout=120)
        finally:
            if session.poll() is None:
                session.kill()
            xvfb.terminate()
            xvfb.wait()
    return out


def functions_run(profile_path, library):
    """The functions in the profile that may be the library's (or the program's that links its
    code in), in their first order of appearance: those callgrind puts in it, and those it could
    not place in any object (it loses track of a library whose code lies in more than one output
    section)."""
    names, seen, obj = [], set(), ""
    with open(profile_path) as f:
        for line in f:
            if line.startswith("ob="):
                obj = line[3:].strip()
            elif line.startswith("fn=") and (obj.endswith("/" + library) or obj == "???"):
                # Callgrind marks a function's recursion levels with 'N.
                name = re.sub(r"'\d+$", "", line[3:].strip())
                if name.startswith("0x") or name in seen:
                    continue
                seen.add(name)
                names.append(name)
    return names


def sections_by_symbol(build):
    """Each function symbol of the library's inputs and the input section it lies in."""
    inputs = subprocess.run(["ninja", "-C", build, "-t", "inputs", "clientcore"], check=True,
                            capture_output=True, text=True).stdout.split()
    objects = [os.path.join(build, p) for p in inputs if p.endswith((".a", ".o"))]
    sections = {}
    listing = subprocess.run(["objdump", "-t", *objects], check=True, capture_output=True,
                             text=True).stdout
    # "address flags section<TAB>size name"; a function is flagged F.
    symbol = re.compile(r"^[0-9a-f]+ [ lgu!][ w][ C][ W][ Ii][ dD]F (\.text\S*)\t[0-9a-f]+ (\S+)$")
    for line in listing.splitlines():
        m = symbol.match(line)
        if m:
            sections.setdefault(m.group(2), m.group(1))
    return sections


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="a Release build tree with vantorell_client built")
    parser.add_argument("output", help="the linker script to write")
    parser.add_argument("--seconds", type=int, default=50,
                        help="how long the client runs under callgrind (default 50)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="client-start-order-")
    try:
        client = os.path.join(args.build, "runner", "vantorell_client")
        client_names = functions_run(profile([client], args.seconds, work), "libclientcore.so")
        # Then the connected home page, which a signed-in client shows first; it comes after the
        # first screen's code, which stays together.
        bench = os.path.join(args.build, "bench", "client_memory_bench")
        home_names = functions_run(profile([bench, "home"], args.seconds, work),
                                   "client_memory_bench")
        sections_of = sections_by_symbol(args.build)
    finally:
        shutil.rmtree(work)
    ordered, seen = [], set()
    for group in (client_names, home_names):
        sections = set()
        for name in group:
            section = sections_of.get(name)
            # Start-up constructors share .text.startup, which the default script already groups.
            if section is not None and section not in seen and section not in (".text",
                                                                                ".text.startup"):
                sections.add(section)
        seen |= sections
        ordered += sorted(sections)
    with open(args.output, "w") as out:
        out.write("/* Generated by bench/client_memory_start_order.py: the sections of the code\n"
                  "   libclientcore.so runs up to its first screen, then those the connected home\n"
                  "   page adds, placed side by side. */\n")
        out.write("SECTIONS\n{\n  .text.start :\n  {\n")
        for section in ordered:
            out.write('    *("%s")\n' % section)
        out.write("  }\n}\nINSERT BEFORE .text;\n")
    print("%d sections written" % len(ordered))


if __name__ == "__main__":
    main()

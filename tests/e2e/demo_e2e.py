#!/usr/bin/python3
"""make run's demo end to end, driven through the client's accessibility tree.

Usage (inside demo_e2e.sh, which gives it its own namespaces, /run, display bus and home; for
"sudo", demo_sudo_e2e.sh, to which demo_e2e.sh hands over, makes the desktop session instead):
  demo_e2e.py SOURCE_DIR TOOLS_BUILD_DIR CLIENT_BUILD_DIR ARTEFACT_DIR [checks|sudo]

Without "checks": starts scripts/run --no-build as make run does (root on a bare machine: the
client runs as root with a throwaway keyring), waits for the signed-in home, presses the
connect control, follows the daemon's snapshot to "connected" over WireGuard with a real
handshake and the home to its connected state (screenshot in ARTEFACT_DIR), presses again to
disconnect and sees "idle" with no link, firewall table or resolver entry left. Each catalog
location make run serves (its engine is installed: AmneziaWG, Xray REALITY) is then chosen on
the home and connected the same way; those it lists as unavailable are named as not tried. Then it ends
the run with Ctrl+C and checks that nothing of it is left. Then a run that is killed outright, and
a next run that clears what it left, signs in again and ends clean. Then make run interrupted as
a terminal does it, at each of its steps in turn: Ctrl+C (SIGINT to its process group) 20 times
in a row, a hang-up, and Ctrl+C followed by a hang-up during the clean-up; after each, nothing of
the demo is left.

With "checks": the refusals that come before anything starts (no root, no display, the demo
port in use), each with its one-line message and nothing left behind.

With "sudo": make run as sudo make run from a desktop session runs it (root, with SUDO_USER,
SUDO_UID and SUDO_GID naming the desktop user, whose session bus, runtime directory, home and
display demo_sudo_e2e.sh made): the client runs as that user, the daemon's socket answers that
user and refuses another (VANTORELL_TEST_OTHER_UID), the user connects and disconnects through
the client's accessibility tree on their own session bus (this program again, as the user, in
the "as-user" mode with one step), and after Ctrl+C nothing of the run is left, no process of the
user's but their session's (VANTORELL_TEST_SESSION_MARK=value in their environment), and nothing
in the user's home or runtime directory is root's that was not before.

Exit status 0 when every check held, 1 otherwise.
"""

import glob
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time
import uuid

sys.dont_write_bytecode = True  # nothing written into the source tree
from check_lines import check, failures  # noqa: E402  (after the line above)

SOURCE, TOOLS, CLIENT, ARTEFACTS = sys.argv[1:5]
MODE = sys.argv[5] if len(sys.argv) > 5 else "demo"
KIT_TESTING = os.path.join(SOURCE, "packages", "ui_kit", "testing")
SOCKET = "/run/vantorell/tunneld.sock"
NS_DAEMON = "vantorell-demo-daemon"
NS_SERVERS = "vantorell-demo-servers"
APPLICATION = "com.vantorell.client"
STATUS_PREFIX = "Connection status: "
DISCLOSURE = "Got it"  # the first-run VPN data-use disclosure
MARK = "VANTORELL_DEMO_E2E_MARK"
PROGRAMS = ("vantorell-tunneld", "vantorell-fake-control-plane", "vantorell_client",
            "wireguard-go", "amneziawg-go", "xray", "openssl", "dnsmasq", "systemd-resolved",
            "gnome-keyring-daemon", "dbus-daemon")
# The catalog's other locations: id -> (what make run calls it, the protocol, the quick
# location chip's widget key on the home, how the demo's server shows a handshake).
LOCATIONS = {
    "demo-fi-amneziawg": ("AmneziaWG", "amneziawg", "home.quickLocation.FI",
                          ["awg", "show", "vdemo-awg", "latest-handshakes"]),
    "demo-nl-reality": ("Xray REALITY", "xray.reality", "home.quickLocation.NL", None),
}


def run(*argv, env=None):
    return subprocess.run(list(argv), capture_output=True, text=True, env=env, timeout=60)


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24",
                             "-nolisten", "tcp"], pass_fds=(write,))
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 1)
        if not chunk:
            break
        number += chunk
    os.close(read)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    return xvfb


class Demo:
    """One scripts/run, its output kept in a file."""

    def __init__(self, name, env_changes=None, args=("--no-build",)):
        self.mark = uuid.uuid4().hex
        self.output = os.path.join(ARTEFACTS, f"{name}.out")
        env = dict(os.environ, VANTORELL_DEMO_BUILD_DIR=TOOLS,
                   VANTORELL_DEMO_CLIENT_BUILD_DIR=CLIENT, **{MARK: self.mark})
        self.client_dir = (env_changes or {}).get("VANTORELL_DEMO_CLIENT_BUILD_DIR", CLIENT)
        for key, value in (env_changes or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.started = time.time()
        with open(self.output, "w") as out:
            # A session of its own, as a terminal gives make run: Ctrl+C reaches its group.
            self.process = subprocess.Popen([os.path.join(SOURCE, "scripts/run"), *args],
                                            cwd=SOURCE, env=env, stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True)

    def keep_logs(self):
        """The run's logs beside its output, before the next run starts afresh."""
        logs = os.path.join(self.client_dir, "logs")
        name = os.path.splitext(os.path.basename(self.output))[0]
        for log in glob.glob(os.path.join(logs, "*.log")):
            shutil.copy(log, os.path.join(ARTEFACTS, f"{name}.{os.path.basename(log)}"))

    def text(self):
        with open(self.output) as f:
            return f.read()

    def wait_for_line(self, needle, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if needle in self.text():
                return True
            if self.process.poll() is not None:
                return needle in self.text()
            time.sleep(0.2)
        return False

    def ctrl_c(self, limit=90):
        """Ctrl+C as a terminal sends it: SIGINT to the whole foreground process group."""
        return self.signal_group(signal.SIGINT, limit)

    def signal_group(self, number, limit=90):
        os.killpg(self.process.pid, number)
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        self.process.kill()
        self.process.wait()

    def processes(self):
        """The processes this run started that still exist (they carry its mark)."""
        left = []
        for environ in glob.glob("/proc/[0-9]*/environ"):
            try:
                with open(environ, "rb") as f:
                    if (f"{MARK}={self.mark}").encode() not in f.read().split(b"\0"):
                        continue
                pid = environ.split("/")[2]
                left.append(f"{pid} {os.path.basename(os.readlink(f'/proc/{pid}/exe'))}")
            except OSError:
                continue
        return left


def daemon(method):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(20)
        s.connect(SOCKET)
        s.sendall((json.dumps({"method": method, "params": ""}) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


def snapshot():
    try:
        return daemon("getSnapshot").get("snapshot", {})
    except (OSError, ValueError) as e:
        return {"phase": f"<no answer: {e}>"}


def wait_for_phase(wanted, limit):
    seen = []
    deadline = time.monotonic() + limit
    snap = {}
    while time.monotonic() < deadline:
        snap = snapshot()
        if not seen or seen[-1] != snap.get("phase"):
            seen.append(snap.get("phase"))
        if snap.get("phase") == wanted:
            break
        time.sleep(0.25)
    return snap, seen


def private_bus():
    sockets = glob.glob("/run/vantorell-demo.*/daemon-bus/system_bus_socket")
    return dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + sockets[0],
                SYSTEMD_COLORS="0", SYSTEMD_PAGER="") if sockets else None


def in_daemon(*argv, env=None):
    return run("ip", "netns", "exec", NS_DAEMON, *argv, env=env)


# ---- the client through the accessibility bus ---------------------------------------------------

def atspi():
    """The kit's accessibility driver; imported once the session and its bus are there."""
    if KIT_TESTING not in sys.path:
        sys.path.insert(0, KIT_TESTING)
    import atspi_driver
    return atspi_driver


def application(limit):
    return atspi().find_application(APPLICATION, time.monotonic() + limit)


def is_status_button(node, name=None):
    return node.getRoleName() == "push button" and (node.name or "").startswith(
        STATUS_PREFIX) and (name is None or node.name == name)


def status_button(app, limit, name=None):
    return atspi().find_node(app, lambda n: is_status_button(n, name), time.monotonic() + limit)


def signed_in_home(app, limit):
    """Waits for the home's connection control; accepts the first-run disclosure on the way,
    as a new user does. The control, or None. Every run of the demo is a first run (a vault of
    its own), so the disclosure comes first: the home's control showing before it is accepted
    is a failure."""
    import pyatspi
    deadline = time.monotonic() + limit
    accepted = False
    while time.monotonic() < deadline:
        if not accepted:
            early = pyatspi.findDescendant(app, is_status_button)
            if early is not None:
                check(False, "the home's control shows before the first-run disclosure is "
                      f"accepted ({node_name(early)!r})")
                save_tree(app, "demo_home_before_disclosure_tree.txt")
                return None
            disclosure = pyatspi.findDescendant(
                app, lambda n: n.getRoleName() == "push button" and n.name == DISCLOSURE)
            if disclosure is not None:
                accepted = check(press(disclosure),
                                 f"accepting the first-run disclosure ({DISCLOSURE!r})")
            time.sleep(0.05)
            continue
        button = status_button(app, 0.5)
        if button is not None:
            return button
    return None


def node_name(node):
    """The node's name, or a note that it has gone (the tree changes while it is read)."""
    try:
        return node.name
    except Exception:  # noqa: BLE001 - any AT-SPI error means the node is gone
        return "<gone>"


def accessible_id(node):
    try:
        return node.get_accessible_id()
    except Exception:  # a node that went away while the tree was walked
        return None


def widget(app, key, limit):
    """The node whose accessible id is the widget key, or None."""
    return atspi().find_node(app, lambda n: accessible_id(n) == key, time.monotonic() + limit)


def tree_text(node, depth=0):
    lines = [f"{'  ' * depth}{node.getRoleName()}\t{node.name or ''}"]
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            lines.append(tree_text(child, depth + 1))
    return "\n".join(lines)


def save_tree(app, name):
    path = os.path.join(ARTEFACTS, name)
    with open(path, "w") as f:
        f.write(tree_text(app) if app is not None else "no application on the bus\n")
    return path


def press(button):
    action = button.queryAction()
    index = atspi().click_index(action)
    return index is not None and action.doAction(index)


def screenshot(path):
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    return pixbuf is not None and pixbuf.savev(path, "png", [], [])


# ---- what a run may leave -----------------------------------------------------------------------

def left_behind(demo):
    """What of the demo is still there, by kind; empty when nothing is."""
    left = {}
    netns = [ns for ns in run("ip", "netns", "list").stdout.split() if ns in (NS_DAEMON, NS_SERVERS)]
    if netns:
        left["namespaces"] = netns
    links = [line.split(":")[1].strip() for line in run("ip", "-o", "link").stdout.splitlines()
             if "vdemo-" in line or "vtn0" in line]
    if links:
        left["links"] = links
    tables = run("nft", "list", "tables").stdout
    if "vantorell" in tables:
        left["firewall tables"] = tables.strip()
    processes = demo.processes()
    if processes:
        left["processes"] = processes
    if os.path.exists(SOCKET):
        left["daemon socket"] = SOCKET
    with open("/proc/self/mountinfo") as f:
        mounts = [line.split()[4] for line in f
                  if "vantorell-demo." in line or line.split()[4] == "/run/vantorell"]
    if mounts:
        left["mounts"] = mounts
    runs = [d for d in glob.glob("/run/vantorell-demo.*") if os.stat(d).st_mtime >= demo.started]
    if runs:
        left["run directories"] = runs
    return left


def expect_nothing_left(demo, label):
    left = left_behind(demo)
    for kind in ("namespaces", "links", "firewall tables", "processes", "daemon socket", "mounts",
                 "run directories"):
        check(kind not in left, f"{label}: no demo {kind} left {left.get(kind, '')}")


# The moments a terminal's Ctrl+C (or its hang-up) may come: after make run's step line with this
# text, and this many seconds later. The client's line comes while the client starts, signs in
# and shows its home.
INTERRUPT_MOMENTS = [("starting the demo servers", 0), ("starting the demo service", 0),
                     ("starting the daemon", 0), ("starting the client", 0),
                     ("starting the client", 1.5), ("starting the client", 4)]


def interrupted_runs(repeats):
    """make run interrupted again and again at the moments above, as a terminal does it: Ctrl+C
    (SIGINT to the process group), a hang-up (the terminal closed: SIGHUP to the group), and
    Ctrl+C followed by a hang-up while it cleans up. Each must end, say it stopped, and leave
    nothing of the demo."""
    variants = [("Ctrl+C", [signal.SIGINT], 130)] * repeats + [
        ("hang-up", [signal.SIGHUP], 143), ("Ctrl+C, then a hang-up", [signal.SIGINT, signal.SIGHUP], 130)]
    for index, (how, signals, want) in enumerate(variants):
        line, delay = INTERRUPT_MOMENTS[index % len(INTERRUPT_MOMENTS)]
        label = f"interrupt {index + 1} ({how} {delay} s after \"{line}\")"
        demo = Demo(f"demo_interrupt_{index + 1}")
        if not check(demo.wait_for_line(line, 120), f"{label}: make run gets there"):
            demo.kill()
            continue
        time.sleep(delay)
        os.killpg(demo.process.pid, signals[0])
        if len(signals) > 1 and demo.wait_for_line("stopping the demo", 30):
            os.killpg(demo.process.pid, signals[1])
        try:
            status = demo.process.wait(90)
        except subprocess.TimeoutExpired:
            status = None
        left = {}
        for _ in range(20):  # what ended at the same moment may take a moment to go
            left = left_behind(demo)
            if not left:
                break
            time.sleep(0.1)
        said = demo.text()
        if not check(status == want and "stopped; the logs stay in" in said and not left,
                     f"{label}: make run ends with status {want} (status {status}), says it "
                     f"stopped and leaves nothing {left}"):
            demo.keep_logs()
            print(f"---- {demo.output}\n{said}", flush=True)
            if status is None:
                demo.kill()
            # So that the next run starts where the demo's port is free; it clears the rest.
            for entry in demo.processes():
                try:
                    os.kill(int(entry.split()[0]), signal.SIGKILL)
                except OSError:
                    pass


# ---- the demo -----------------------------------------------------------------------------------

def connect_and_disconnect(demo):
    app = application(120)
    if not check(app is not None, "the client appears on the accessibility bus"):
        return
    button = signed_in_home(app, 120)
    save_tree(app, "demo_signed_in_tree.txt")
    if not check(button is not None, "the signed-in home shows the connection control"):
        return
    # The press must be what connects: the home at rest first, the daemon idle.
    idle = status_button(app, 30, STATUS_PREFIX + "Not connected")
    if not check(idle is not None, f"the home shows the disconnected state first ({node_name(button)!r})"):
        save_tree(app, "demo_signed_in_tree.txt")
        return
    check(snapshot().get("phase") == "idle", "the daemon is idle before the press")
    check(press(idle), "pressing the control of the home at rest")

    snap, seen = wait_for_phase("connected", 90)
    if not check(snap.get("phase") == "connected",
                 f"the daemon's snapshot reaches connected (phases {seen}, last {snap})"):
        save_tree(app, "demo_after_connect_tree.txt")
        return
    check(snap.get("rx_bytes", 0) > 0 and "last_handshake_epoch_sec" in snap,
          f"bytes came back after a handshake ({snap})")
    handshakes = run("ip", "netns", "exec", NS_SERVERS, "wg", "show", "vdemo-wg",
                     "latest-handshakes").stdout.split()
    check(len(handshakes) == 2 and int(handshakes[1]) > 0,
          f"the demo's WireGuard server saw the handshake ({handshakes})")
    check(in_daemon("ip", "link", "show", "vtn0").returncode == 0, "the tunnel link is up")
    bus = private_bus()
    if check(bus is not None, "the daemon's private system bus is there"):
        dns = in_daemon("resolvectl", "dns", "vtn0", env=bus).stdout
        check("10.8.0.1" in dns, f"resolved sends names to the server behind the tunnel ({dns})")
        answer = in_daemon("resolvectl", "query", "--cache=no", "demo.vantorell.test", env=bus)
        check("10.8.0.1" in answer.stdout,
              f"a name is answered through the tunnel ({answer.stdout}{answer.stderr})")

    connected = status_button(app, 30, STATUS_PREFIX + "Connected")
    check(connected is not None, "the home shows the connected state")
    time.sleep(1)  # the last frame drawn
    shot = os.path.join(ARTEFACTS, "demo_connected.png")
    check(screenshot(shot), f"screenshot of the connected home: {shot}")
    if connected is None:
        save_tree(app, "demo_connected_tree.txt")
        connected = status_button(app, 5)

    check(press(connected), "pressing the control again to disconnect")
    snap, seen = wait_for_phase("idle", 60)
    check(snap.get("phase") == "idle", f"the daemon's snapshot is idle again (phases {seen})")
    check(in_daemon("ip", "link", "show", "vtn0").returncode != 0, "no tunnel link is left")
    check(in_daemon("nft", "list", "table", "inet", "vantorell_killswitch").returncode != 0,
          "no firewall table is left")
    if bus is not None:
        status = in_daemon("resolvectl", "status", env=bus).stdout
        check("vtn0" not in status, "resolved holds nothing for the tunnel any more")
    check(status_button(app, 30, STATUS_PREFIX + "Not connected") is not None,
          "the home shows the disconnected state")


def settings_switch(app, title, limit=30):
    """A switch of the Settings screen, found by its title (the switch rows carry no key)."""
    return atspi().find_node(
        app, lambda n: n.name == title and n.getRoleName() in ("toggle button", "check box", "switch"),
        time.monotonic() + limit)


def is_on(node):
    import pyatspi
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_CHECKED) or states.contains(pyatspi.STATE_PRESSED)
    except Exception:  # noqa: BLE001 - a node that went away reads as unknown
        return None


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.25)
    return condition()


def open_tab(app, key):
    tab = widget(app, key, 30)
    return check(tab is not None and press(tab), f"opening the tab {key!r}")


def settings_tab(demo):
    """The Settings tab: opened by its key; the kill switch reaches the idle daemon, ad blocking
    stays where it was put, and a LAN change reconnects a connected tunnel."""
    app = application(30)
    if not check(app is not None and open_tab(app, "desktop.nav.settings"), "Settings opens"):
        return
    if not check(widget(app, "settings.siteRules", 30) is not None, "the Settings screen is loaded"):
        save_tree(app, "demo_settings_tree.txt")
        return
    time.sleep(1)  # the last frame drawn
    shot = os.path.join(ARTEFACTS, "demo_settings.png")
    check(screenshot(shot), f"screenshot of the Settings tab: {shot}")

    kill = settings_switch(app, "Block traffic without VPN")
    if check(kill is not None, "the kill-switch row is there"):
        # An idle daemon arms its switch only when asked, so after the two presses the switch,
        # not the daemon, is where it started.
        initial = is_on(kill)
        for wanted in (not initial, initial):
            check(press(kill), f"switching 'Block traffic without VPN' {'on' if wanted else 'off'}")
            check(wait_for(lambda: bool(snapshot().get("kill_switch_armed")) == wanted, 20),
                  f"the idle daemon's kill switch follows ({snapshot()})")
        check(is_on(kill) == initial, "the switch is back as it was")

    ads = settings_switch(app, "Block ads")
    if check(ads is not None, "the ad-blocking row is there"):
        before = is_on(ads)
        check(press(ads), "switching 'Block ads'")
        check(wait_for(lambda: is_on(ads) == (not before), 10), "the switch moves")
        time.sleep(1)  # the service has answered
        open_tab(app, "desktop.nav.home")
        open_tab(app, "desktop.nav.settings")
        again = settings_switch(app, "Block ads")
        check(again is not None and wait_for(lambda: is_on(again) == (not before), 10),
              "'Block ads' stays where it was put")

    open_tab(app, "desktop.nav.home")
    idle = status_button(app, 30, STATUS_PREFIX + "Not connected")
    if not check(idle is not None and press(idle), "connecting from the home"):
        return
    snap, seen = wait_for_phase("connected", 90)
    if not check(snap.get("phase") == "connected", f"the tunnel is connected (phases {seen})"):
        return
    open_tab(app, "desktop.nav.settings")
    lan = settings_switch(app, "Local network")
    # A reconnect over the demo's WireGuard server can pass between two polls; its new handshake
    # stays behind in the snapshot.
    handshake = snapshot().get("last_handshake_epoch_sec", 0)
    time.sleep(1.1)
    if check(lan is not None and press(lan), "switching 'Local network' while connected"):
        seen = []
        snap = {}
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            snap = snapshot()
            phase = snap.get("phase")
            if not seen or seen[-1] != phase:
                seen.append(phase)
            renewed = snap.get("last_handshake_epoch_sec", 0) > handshake
            if phase == "connected" and (len(seen) > 1 or renewed):
                break
            time.sleep(0.25)
        check(seen[-1] == "connected" and
              (len(seen) > 1 or snap.get("last_handshake_epoch_sec", 0) > handshake),
              f"the tunnel reconnects and is connected again (phases {seen}, handshake "
              f"{handshake} then {snap.get('last_handshake_epoch_sec')})")
        check(press(lan), "switching 'Local network' back")
        wait_for_phase("connected", 90)
    open_tab(app, "desktop.nav.home")
    connected = status_button(app, 30, STATUS_PREFIX + "Connected")
    check(connected is not None and press(connected), "disconnecting from the home")
    snap, seen = wait_for_phase("idle", 60)
    check(snap.get("phase") == "idle", f"the daemon is idle again (phases {seen})")


def account_tab(demo):
    """The Account tab: the news row carries the one unread notice as its badge, the devices
    sheet lists both device places, and opening the notice from the news sheet clears the
    badge."""
    app = application(30)
    if not check(app is not None and open_tab(app, "desktop.nav.account"), "Account opens"):
        return
    news = widget(app, "account.news", 30)
    if not check(news is not None, "the Account tab is loaded"):
        save_tree(app, "demo_account_tree.txt")
        return

    def badge():
        # The row reads its badge after its title, as its description.
        row = widget(app, "account.news", 5)
        try:
            return row.description if row is not None else None
        except Exception:  # noqa: BLE001 - a row drawn again while it was read
            return None

    check(wait_for(lambda: badge() == "1", 30), f"the news row's badge is 1 ({badge()!r})")

    def devices_value():
        # The row reads its figures after its title, as its description.
        row = widget(app, "account.devices", 5)
        try:
            return row.description if row is not None else None
        except Exception:  # noqa: BLE001 - a row drawn again while it was read
            return None

    with open(os.path.join(SOURCE, "tests", "fakes", "control_plane", "demo_data.json")) as f:
        places = json.load(f)["answers"]["/client/devices"]
    counted = f"{len(places['devices'])} of {places['device_limit']}"
    check(wait_for(lambda: devices_value() == counted, 30),
          f"the Devices row shows the places the demo holds, {counted!r} ({devices_value()!r})")
    time.sleep(1)  # the last frame drawn
    shot = os.path.join(ARTEFACTS, "demo_account.png")
    check(screenshot(shot), f"screenshot of the Account tab: {shot}")

    devices = widget(app, "account.devices", 10)
    if check(devices is not None and press(devices), "opening the devices sheet"):
        for ref in ("demo-ref-1", "demo-ref-2"):
            check(widget(app, "devices.device." + ref, 20) is not None,
                  f"the devices sheet lists the place {ref}")
    # The sheets close only by a press on the barrier or Escape, and no synthetic input reaches
    # the window from this session's accessibility registry; the news row is pressed through its
    # accessible action, which the sheet above does not stop.

    news = widget(app, "account.news", 10)
    if check(news is not None and press(news), "opening the news sheet"):
        notice = widget(app, "news.notice.demo-notice-1", 20)
        check(notice is not None and press(notice), "opening the unread notice")
    check(wait_for(lambda: badge() == "", 30), f"the badge is gone ({badge()!r})")
    shot = os.path.join(ARTEFACTS, "demo_account_read.png")
    check(screenshot(shot), f"screenshot of the Account tab with the notice read: {shot}")
    open_tab(app, "desktop.nav.home")


# ---- the Diagnostics page ----------------------------------------------------------------------

def client_process():
    """The pid, uid and temporary directory of the running client, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                # The kernel keeps only the first 15 characters of a command's name.
                if f.read().strip() != "vantorell_client"[:15]:
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
            uid = os.stat(f"/proc/{entry}").st_uid
        except OSError:
            continue
        return int(entry), uid, (env.get(b"TMPDIR") or b"/tmp").decode()
    return None


def node_text_of(app, key, limit):
    node = widget(app, key, limit)
    return node_name(node) if node is not None else None


def window_extents(app):
    """The client window's (x, y, width, height) on the screen, or None."""
    import pyatspi
    for index in range(app.childCount):
        frame = app.getChildAtIndex(index)
        if frame is not None and frame.getRoleName() == "frame":
            box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return (box.x, box.y, box.width, box.height)
    return None


def page_scrolls_in_the_window(app, before):
    """The Diagnostics page leaves the window as it was (1040x720 on the 900-pixel display)
    and scrolls inside it: its last control, the technical details, comes into the page's view
    when its scroller is moved to the end."""
    import pyatspi
    time.sleep(1)  # the page laid out, the window resized if it was to be
    after = window_extents(app)
    check(before is not None and after is not None and after[2:] == before[2:] and
          after[1] + after[3] <= 900,
          f"the window keeps its size on the Diagnostics page ({before} then {after})")
    last = widget(app, "diagnostics.technical", 10)
    pane = last
    while pane is not None and pane.getRoleName() != "scroll pane":
        pane = pane.parent
    if not check(last is not None and pane is not None,
                 "the page's last control, the technical details, is inside a scroller"):
        save_tree(app, "demo_diagnostics_tree.txt")
        return
    bars = [pane.getChildAtIndex(i) for i in range(pane.childCount)]
    bars = [b for b in bars if b is not None and b.getRoleName() == "scroll bar" and
            b.getState().contains(pyatspi.STATE_VERTICAL)]

    def extents(node):
        return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

    view = extents(pane)
    check(view.y + view.height <= after[1] + after[3], f"the scroller ends inside the window ({view})")
    if not check(len(bars) == 1, "the page's scroller has its vertical bar"):
        return
    value = bars[0].queryValue()
    value.currentValue = value.maximumValue
    time.sleep(0.5)
    box = extents(last)
    check(box.y >= view.y and box.y + box.height <= view.y + view.height,
          f"scrolled to the end, the technical details are in view ({box} in {view})")
    value.currentValue = value.minimumValue


def diagnostics_page(demo):
    """Settings, its "Diagnostics" row, then the page's controls by key: collect, send, delete.
    The service logs one upload and one deletion; the bundle is a private file in a private
    directory, and no demo token, server address or key is in any of its entries."""
    import zipfile
    app = application(30)
    if not check(app is not None and open_tab(app, "desktop.nav.settings"), "Settings opens"):
        return
    row = atspi().find_node(app, lambda n: node_name(n) == "Diagnostics" and
                            atspi().clickable(n) is not None, time.monotonic() + 30)
    before = window_extents(app)
    if not check(row is not None and press(row), "the Settings row 'Diagnostics' opens the page"):
        save_tree(app, "demo_diagnostics_tree.txt")
        return
    collect = widget(app, "diagnostics.export", 30)
    page_scrolls_in_the_window(app, before)
    if not check(collect is not None and press(collect), "'Collect report' is pressed by its key"):
        save_tree(app, "demo_diagnostics_tree.txt")
        return
    check(wait_for(lambda: node_text_of(app, "diagnostics.reportStatus", 1) ==
                   "File ready: vantorell-diagnostics.zip", 60), "the report's file is ready")
    send = widget(app, "diagnostics.upload", 30)
    check(send is not None and press(send), "'Send to support' is pressed by its key")
    check(wait_for(lambda: (node_text_of(app, "diagnostics.ticket.created", 1) or "").startswith(
        "Request created: DEMO-"), 60), "the request number is shown")
    time.sleep(1)  # the last frame drawn
    shot = os.path.join(ARTEFACTS, "demo_diagnostics.png")
    check(screenshot(shot), f"screenshot of the Diagnostics page: {shot}")
    delete = widget(app, "diagnostics.deleteUpload", 30)
    check(delete is not None and press(delete), "'Delete report from server' is pressed by its key")
    check(wait_for(lambda: atspi().find_node(
        app, lambda n: node_name(n) == "The report was deleted from the server.",
        time.monotonic() + 1) is not None, 60), "the deletion notes are shown")

    log = os.path.join(demo.client_dir, "logs", "service.log")
    lines = open(log).read().splitlines() if os.path.exists(log) else []
    uploads = [line for line in lines if "POST /v1/client/diagnostics/support-bundles 201" in line]
    deletions = [line for line in lines
                 if "DELETE /v1/client/diagnostics/support-bundles/demo-att-" in line and
                 line.endswith(" 200")]
    check(len(uploads) == 1 and len(deletions) == 1,
          f"the demo service logged one upload and one deletion ({uploads} {deletions})")

    client = client_process()
    if not check(client is not None, "the client's process is found"):
        return
    pid, uid, tmp = client
    # Through the client's own root: it may see a /tmp of its own.
    folder = f"/proc/{pid}/root" + os.path.join(tmp, f"vantorell-{uid}")
    bundle = os.path.join(folder, "vantorell-diagnostics.zip")
    if not check(os.path.isfile(bundle), f"the bundle is written ({bundle})"):
        return
    check(os.stat(folder).st_mode & 0o777 == 0o700 and os.stat(folder).st_uid == uid,
          f"its directory is the user's, mode 0700 ({oct(os.stat(folder).st_mode)})")
    check(os.stat(bundle).st_mode & 0o777 == 0o600 and os.stat(bundle).st_uid == uid,
          f"the bundle is the user's, mode 0600 ({oct(os.stat(bundle).st_mode)})")
    secrets = set()
    for conf in glob.glob(os.path.join(demo.client_dir, "**", "*.conf"), recursive=True):
        for line in open(conf, errors="replace"):
            name, _, value = line.partition("=")
            if name.strip() in ("PrivateKey", "PublicKey", "PresharedKey", "Endpoint"):
                value = value.strip()
                secrets.add(value.rsplit(":", 1)[0] if name.strip() == "Endpoint" else value)
    with zipfile.ZipFile(bundle) as archive:
        for entry in archive.namelist():
            text = archive.read(entry).decode("utf-8", "replace")
            found = [s for s in secrets if s and s in text]
            check("demo-at-" not in text and "demo-rt-" not in text and not found,
                  f"no demo token, server address or key in {entry} ({found})")


def served_locations(text):
    """The catalog locations make run serves, from its one line for each."""
    served = []
    for location, (name, _, _, _) in LOCATIONS.items():
        lines = [line for line in text.splitlines() if f"location {location} " in line]
        check(len(lines) == 1 and (("is listed as unavailable" in lines[0] and (
            "to add it" in lines[0] or "did not start" in lines[0])) or "is served by" in lines[0]),
              f"make run says in one line whether it serves the {name} location {lines}")
        if len(lines) == 1 and "is served by" in lines[0]:
            served.append(location)
    return served


def connect_location(demo, location):
    """Chooses a served catalog location on the home, connects through its demo server and
    disconnects again."""
    name, protocol, chip_key, handshakes = LOCATIONS[location]
    label = f"{name} location {location}"
    app = application(30)
    if not check(app is not None, f"{label}: the client is still on the accessibility bus"):
        return
    chip = widget(app, chip_key, 60)
    if not check(chip is not None, f"{label}: the home offers it as a quick location ({chip_key})"):
        save_tree(app, f"demo_{location}_tree.txt")
        return
    check(press(chip), f"{label}: choosing it on the home")
    idle = status_button(app, 60, STATUS_PREFIX + "Not connected")
    if not check(idle is not None, f"{label}: the home is at rest with it chosen"):
        save_tree(app, f"demo_{location}_tree.txt")
        return
    check(press(idle), f"{label}: pressing the control of the home")
    snap, seen = wait_for_phase("connected", 90)
    if not check(snap.get("phase") == "connected" and snap.get("protocol") == protocol and
                 snap.get("server_id") == location,
                 f"{label}: the daemon's snapshot reaches connected over {protocol} "
                 f"(phases {seen}, last {snap})"):
        save_tree(app, f"demo_{location}_tree.txt")
    elif handshakes is not None:
        shown = run("ip", "netns", "exec", NS_SERVERS, *handshakes).stdout.split()
        check(len(shown) == 2 and int(shown[1]) > 0,
              f"{label}: the demo's server saw the handshake ({shown})")
    if snap.get("phase") == "connected":
        bus = private_bus()
        if bus is not None:
            answer = in_daemon("resolvectl", "query", "--cache=no", "demo.vantorell.test", env=bus)
            check("10.8.0.1" in answer.stdout,
                  f"{label}: a name is answered through the tunnel ({answer.stdout}{answer.stderr})")
        check(in_daemon("ip", "link", "show", "vtn0").returncode == 0, f"{label}: the tunnel link is up")
        connected = status_button(app, 30, STATUS_PREFIX + "Connected")
        check(connected is not None, f"{label}: the home shows the connected state")
        screenshot(os.path.join(ARTEFACTS, f"demo_{location}_connected.png"))
        check(connected is not None and press(connected), f"{label}: pressing again to disconnect")
    snap, seen = wait_for_phase("idle", 60)
    if not check(snap.get("phase") == "idle",
                 f"{label}: the daemon's snapshot is idle again (phases {seen})"):
        daemon("disconnect")  # so what follows starts from rest; the failure stands
    check(in_daemon("ip", "link", "show", "vtn0").returncode != 0, f"{label}: no tunnel link is left")
    check(in_daemon("nft", "list", "table", "inet", "vantorell_killswitch").returncode != 0,
          f"{label}: no firewall table is left")


def demo_test():
    os.makedirs(ARTEFACTS, exist_ok=True)
    xvfb = start_display()
    try:
        first = Demo("demo_run_1")
        if check(first.wait_for_line("starting the client", 120),
                 "make run starts service, servers, daemon and client"):
            check(first.wait_for_line("private WireGuard server", 1) and
                  "demo-private-server.conf" in first.text(),
                  "the private server's configuration is printed and written to a file")
            served = served_locations(first.text())
            connect_and_disconnect(first)
            account_tab(first)
            settings_tab(first)
            for location in LOCATIONS:
                if location in served:
                    connect_location(first, location)
                else:
                    print(f"not tried: the {LOCATIONS[location][0]} location {location} "
                          "(make run lists it as unavailable: its engine is not installed here)",
                          flush=True)
            diagnostics_page(first)
        status = first.ctrl_c()
        first.keep_logs()
        check(status is not None, f"make run ends on Ctrl+C (status {status})")
        check("stopped; the logs stay in" in first.text(), "make run says it stopped")
        expect_nothing_left(first, "after Ctrl+C")

        killed = Demo("demo_run_2")
        check(killed.wait_for_line("starting the client", 120), "a second make run starts")
        check(application(120) is not None, "its client appears")
        killed.kill()
        killed.keep_logs()

        third = Demo("demo_run_3")
        check(third.wait_for_line("starting the client", 120), "a run after a killed one starts")
        check("cleared what an earlier, killed run left behind" in third.text(),
              "it clears what the killed run left")
        app = application(120)
        check(app is not None and signed_in_home(app, 120) is not None,
              "its client signs in to the home again")
        check(third.ctrl_c() is not None, "it ends on Ctrl+C")
        third.keep_logs()
        expect_nothing_left(killed, "after the killed run was cleared")
        expect_nothing_left(third, "after the run that cleared it")

        interrupted_runs(20)
    finally:
        check(xvfb.poll() is None, "the display lasted the whole test")
        xvfb.terminate()
        xvfb.wait()
        for name in ("demo_run_1.out", "demo_run_2.out", "demo_run_3.out"):
            path = os.path.join(ARTEFACTS, name)
            if os.path.exists(path):
                print(f"---- {path}\n{open(path).read()}")


def checks_test():
    os.makedirs(ARTEFACTS, exist_ok=True)
    display = {"DISPLAY": ":97", "WAYLAND_DISPLAY": None}
    cases = [
        ("no display", {"DISPLAY": None, "WAYLAND_DISPLAY": None}, None,
         "no graphical display"),
        ("not root", display, ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"],
         "need root"),
        ("port in use", display, None, "port 18480 on 127.0.0.1"),
    ]
    for name, env_changes, prefix, message in cases:
        holder = None
        if name == "port in use":
            holder = socket.socket()
            holder.bind(("127.0.0.1", 18480))
            holder.listen()
        env = dict(os.environ, VANTORELL_DEMO_BUILD_DIR=TOOLS,
                   VANTORELL_DEMO_CLIENT_BUILD_DIR=CLIENT)
        for key, value in env_changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        before = set(glob.glob("/run/vantorell-demo.*"))
        result = subprocess.run([*(prefix or []), os.path.join(SOURCE, "scripts/run"),
                                 "--no-build"], cwd=SOURCE, env=env, capture_output=True,
                                text=True, timeout=60)
        if holder is not None:
            holder.close()
        lines = result.stderr.strip().splitlines()
        check(result.returncode != 0, f"{name}: make run exits non-zero ({result.returncode})")
        check(len(lines) == 1 and message in lines[0] and lines[0].startswith("make run: "),
              f"{name}: one line saying what to do ({result.stderr.strip()!r})")
        check(not result.stdout.strip(), f"{name}: nothing else said ({result.stdout.strip()!r})")
        check(run("ip", "netns", "list").stdout.strip() == "", f"{name}: no namespace made")
        check(set(glob.glob("/run/vantorell-demo.*")) == before, f"{name}: no run directory made")


# ---- sudo make run from a desktop session -------------------------------------------------------

def process_uids(pid):
    """The real, effective, saved and file-system user ids of a process."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Uid:"):
                return [int(field) for field in line.split()[1:]]
    return []


def processes_of(uid):
    """pid -> program of every process running as uid."""
    found = {}
    for status in glob.glob("/proc/[0-9]*/status"):
        pid = int(status.split("/")[2])
        try:
            if uid in process_uids(pid):
                found[pid] = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        except OSError:
            continue
    return found


def carries_name(pid, name):
    """Whether a process's environment sets the variable name."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return any(entry.startswith(name.encode() + b"=") for entry in f.read().split(b"\0"))
    except OSError:
        return False


def carries(pid, variable):
    """Whether a process's environment holds variable (NAME=value)."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return variable.encode() in f.read().split(b"\0")
    except OSError:
        return False


def root_owned(*tops):
    """The paths under tops (not following links) that root owns."""
    owned = set()
    for top in tops:
        for directory, dirs, files in os.walk(top):
            for name in [directory, *(os.path.join(directory, n) for n in dirs + files)]:
                try:
                    if os.lstat(name).st_uid == 0:
                        owned.add(name)
                except OSError:
                    continue
    return owned


class Desktop:
    """The desktop user behind sudo and the way to run this program again as them."""

    def __init__(self):
        self.user = os.environ["SUDO_USER"]
        self.uid = int(os.environ["SUDO_UID"])
        self.gid = int(os.environ["SUDO_GID"])
        self.home = pwd.getpwnam(self.user).pw_dir
        self.runtime = f"/run/user/{self.uid}"
        self.other = int(os.environ["VANTORELL_TEST_OTHER_UID"])
        # What the user's steps save (trees, a screenshot): a corner of the artefacts of theirs.
        self.artefacts = os.path.join(ARTEFACTS, "desktop_user")
        os.makedirs(self.artefacts, exist_ok=True)
        os.chown(self.artefacts, self.uid, self.gid)

    def step(self, name, uid=None, limit=400):
        """One step of the "as-user" mode, run as the desktop user (or as another uid, without
        the user's session). Its output is printed; the step's exit status is returned."""
        if uid is None:
            prefix = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups",
                      "env", "-i", f"HOME={self.home}", f"USER={self.user}",
                      f"LOGNAME={self.user}", f"PATH={os.environ['PATH']}", "LANG=C.UTF-8",
                      "LANGUAGE=en", "GDK_BACKEND=x11", f"DISPLAY={os.environ['DISPLAY']}",
                      f"XDG_RUNTIME_DIR={self.runtime}",
                      f"DBUS_SESSION_BUS_ADDRESS=unix:path={self.runtime}/bus"]
        else:
            prefix = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "env",
                      "-i", "HOME=/nonexistent", f"PATH={os.environ['PATH']}", "LANG=C.UTF-8"]
        try:
            result = subprocess.run(
                [*prefix, "/usr/bin/python3", os.path.abspath(__file__), SOURCE, TOOLS, CLIENT,
                 self.artefacts, "as-user", name], capture_output=True, text=True,
                timeout=limit)
        except subprocess.TimeoutExpired as e:
            print(f"  [{name}] timed out after {limit} s: {e.stdout or ''}{e.stderr or ''}")
            return None, ""
        output = result.stdout + result.stderr
        for line in output.splitlines():
            print(f"  [{name} as uid {uid or self.uid}] {line}", flush=True)
        return result.returncode, output


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def descends_from(pid, ancestor):
    try:
        while pid > 1:
            if pid == ancestor:
                return True
            pid = parent_of(pid)
    except (OSError, ValueError, IndexError):
        pass
    return False


def the_client(demo, limit):
    """The pid of the client this run started (other runs may go on on this machine), or None."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        for exe in glob.glob("/proc/[0-9]*/exe"):
            try:
                pid = int(exe.split("/")[2])
                if (os.path.basename(os.readlink(exe)) == "vantorell_client" and
                        descends_from(pid, demo.process.pid)):
                    return pid
            except OSError:
                continue
        time.sleep(0.2)
    return None


def file_digests(top):
    """path -> content digest of every file under top."""
    import hashlib
    digests = {}
    for directory, _, files in os.walk(top):
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                digests[path] = hashlib.sha256(f.read()).hexdigest()
    return digests


def user_build(desk, name):
    """A client build directory of the desktop user's, as make run keeps it in their checkout:
    the test's client (linked) and a copy of its demo material, all theirs."""
    build = os.path.join(desk.home, name)
    os.makedirs(build)
    os.symlink(os.path.join(CLIENT, "runner"), os.path.join(build, "runner"))
    shutil.copytree(os.path.join(CLIENT, "demo"), os.path.join(build, "demo"))
    for path in [build, *glob.glob(os.path.join(build, "**"), recursive=True)]:
        os.lchown(path, desk.uid, desk.gid)
    return build


def sudo_test():
    os.makedirs(ARTEFACTS, exist_ok=True)
    desk = Desktop()
    # A desktop whose keyring answers already (VANTORELL_TEST_USER_KEYRING names its directory):
    # the demo must connect all the same and never write into it.
    keyring = os.environ.get("VANTORELL_TEST_USER_KEYRING")
    keyring_before = file_digests(keyring) if keyring else {}
    # What the session's bus started carries its mark (the services it starts are not its
    # children once started).
    session = "VANTORELL_TEST_SESSION_MARK=" + os.environ["VANTORELL_TEST_SESSION_MARK"]
    build = user_build(desk, "build-keyring" if keyring else "build")
    before = root_owned(desk.home, desk.runtime)
    demo = Demo("demo_sudo_keyring_run" if keyring else "demo_sudo_run",
                {"VANTORELL_DEMO_CLIENT_BUILD_DIR": build})
    try:
        if not check(demo.wait_for_line("starting the client", 120),
                     "make run starts service, servers, daemon and client"):
            return
        check(f"as {desk.user};" in demo.text(),
              f"make run says it starts the client as {desk.user}")
        client = the_client(demo, 60)
        if check(client is not None, "the client of this run is running"):
            uids = process_uids(client)
            check(uids == [desk.uid] * 4,
                  f"the client runs as the desktop user {desk.uid}, not root (uids {uids})")
            # Its vault on a bus of its own, whether the user's keyring answers or not; the
            # user's accessibility bus, on which the user's steps below find it.
            bus = f"DBUS_SESSION_BUS_ADDRESS=unix:path={desk.runtime}/bus"
            check(not carries(client, bus) and carries_name(client, "DBUS_SESSION_BUS_ADDRESS"),
                  f"the client has a session bus of its own, not the user's ({bus})")
            check(carries_name(client, "AT_SPI_BUS_ADDRESS"),
                  "the client is given the user's accessibility bus")
        stat = os.stat(SOCKET)
        check(stat.st_uid == desk.uid and stat.st_mode & 0o007 == 0,
              f"the daemon's socket is the user's alone (owner {stat.st_uid}, "
              f"mode {stat.st_mode & 0o777:o})")
        status, output = desk.step("socket")
        check(status == 0, f"the desktop user {desk.uid} reaches the daemon through its socket")
        status, output = desk.step("socket", uid=desk.other)
        check(status == 1 and "Permission denied" in output,
              f"another user {desk.other} is refused at the daemon's socket (status {status})")

        check(snapshot().get("phase") == "idle", "the daemon is idle before the user's press")
        status, _ = desk.step("connect")
        if not check(status == 0, "as the user, on their session bus: the client signs in and "
                                  "its connect control is pressed at rest"):
            return
        snap, seen = wait_for_phase("connected", 90)
        if not check(snap.get("phase") == "connected" and snap.get("protocol") == "wireguard",
                     f"the daemon's snapshot reaches connected over wireguard "
                     f"(phases {seen}, last {snap})"):
            return
        status, _ = desk.step("disconnect")
        check(status == 0, "as the user: the home shows connected and the control is pressed again")
        snap, seen = wait_for_phase("idle", 60)
        check(snap.get("phase") == "idle", f"the daemon's snapshot is idle again (phases {seen})")
        status, _ = desk.step("idle")
        check(status == 0, "as the user: the home shows the disconnected state")
    finally:
        status = demo.ctrl_c()
        demo.keep_logs()
        check(status is not None, f"make run ends on Ctrl+C (status {status})")
        check("stopped; the logs stay in" in demo.text(), "make run says it stopped")
        expect_nothing_left(demo, "after Ctrl+C")
        # The client's side runs under env -i (the run's mark does not reach it): by the user.
        left = {pid: exe for pid, exe in processes_of(desk.uid).items()
                if not carries(pid, session)}
        check(not left, f"after Ctrl+C: no process of the user's is left but their session's {left}")
        new = sorted(root_owned(desk.home, desk.runtime) - before)
        check(not new, f"after Ctrl+C: nothing in the user's home, runtime directory or build "
                       f"directory is root's that was not before {new}")
        check(os.path.exists(os.path.join(build, "logs", "daemon.log")),
              "the run's logs are in the user's build directory")
        if keyring:
            after = file_digests(keyring)
            check(after == keyring_before,
                  f"the user's keyring is as it was ({sorted(keyring_before)} -> {sorted(after)})")
        print(f"---- {demo.output}\n{demo.text()}")


def as_user_step(name):
    """One step of sudo_test, run as the desktop user (or another uid for "socket")."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    if name == "socket":
        try:
            print(f"the daemon answers: phase {daemon('getSnapshot')['snapshot']['phase']}")
            return 0
        except OSError as e:
            print(f"the daemon's socket refuses: {e}")
            return 1
    app = application(120 if name == "connect" else 30)
    if not check(app is not None, "the client appears on the user's accessibility bus"):
        return 1
    if name == "connect":
        button = signed_in_home(app, 120)
        save_tree(app, "sudo_signed_in_tree.txt")
        if not check(button is not None, "the signed-in home shows the connection control"):
            return 1
        idle = status_button(app, 30, STATUS_PREFIX + "Not connected")
        if not check(idle is not None, f"the home shows the disconnected state first ({node_name(button)!r})"):
            return 1
        check(press(idle), "pressing the control of the home at rest")
    elif name == "disconnect":
        connected = status_button(app, 30, STATUS_PREFIX + "Connected")
        if not check(connected is not None, "the home shows the connected state"):
            save_tree(app, "sudo_connected_tree.txt")
            return 1
        time.sleep(1)  # the last frame drawn
        shot = os.path.join(ARTEFACTS, "sudo_connected.png")
        check(screenshot(shot), f"screenshot of the connected home: {shot}")
        check(press(connected), "pressing the control again to disconnect")
    elif name == "idle":
        if not check(status_button(app, 30, STATUS_PREFIX + "Not connected") is not None,
                     "the home shows the disconnected state"):
            save_tree(app, "sudo_idle_tree.txt")
    return 1 if failures else 0


def main():
    if MODE == "as-user":
        return as_user_step(sys.argv[6])
    if MODE == "checks":
        checks_test()
    elif MODE == "sudo":
        sudo_test()
    else:
        demo_test()
    print(f"{len(failures)} check(s) failed" if failures else "all checks held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Links from a real browser: Debian's chromium, headless, with the extension loaded and the host
installed by --install-browser-host, sends a simulator's link through kovarodlSend in the
extension's service worker; the file must arrive in the window's folder, once with the window
running and once with none (the host starts it).

usage: browser_test.py PROGRAM SIMULATOR EXTENSION_FOLDER
Everything stays on loopback: the simulator, the DevTools endpoint, and a browser whose
background traffic is switched off."""
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

PROGRAM, SIMULATOR, EXTENSION = (os.path.abspath(a) for a in sys.argv[1:4])
EXTENSION_ID = "acdjgpbpaemfebfmgegkogdohbbgfahj"
FILE_SIZE = 300000
DEADLINE = 60

QUIET_BROWSER = [
    "--headless=new", "--no-sandbox", "--disable-gpu",
    "--disable-background-networking", "--disable-component-update", "--no-first-run",
    "--no-default-browser-check", "--disable-sync", "--disable-default-apps",
    "--disable-domain-reliability", "--metrics-recording-only",
    "--disable-client-side-phishing-detection", "--disable-breakpad",
    "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
]


def wait_for(what, check, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class Case:
    """A home of its own: HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and the state folder, so the
    host never reaches a developer's own window."""

    def __init__(self, root, port):
        self.home = os.path.join(root, "home")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
            "XDG_STATE_HOME": os.path.join(root, "state"),
            "XDG_CACHE_HOME": os.path.join(root, "cache"),
            "QT_QPA_PLATFORM": "offscreen",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "KOVARODL_SIM_PORT": str(port),
            "LANG": "C.UTF-8",
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        self.socket = os.path.join(self.env["XDG_RUNTIME_DIR"],
                                   "KovaroDL-%d-none.sock" % os.getuid())

    def install_host(self):
        out = subprocess.run([PROGRAM, "--install-browser-host"], env=self.env, check=True,
                             capture_output=True, text=True).stdout
        manifest = os.path.join(self.env["XDG_CONFIG_HOME"],
                                "chromium/NativeMessagingHosts/org.example.kovarodl.json")
        assert manifest in out, out
        with open(manifest) as f:
            written = json.load(f)
        assert written["path"] == PROGRAM, written
        assert written["allowed_origins"] == ["chrome-extension://%s/" % EXTENSION_ID], written
        firefox = os.path.join(self.home, ".mozilla/native-messaging-hosts/org.example.kovarodl.json")
        with open(firefox) as f:
            written = json.load(f)
        assert written["allowed_extensions"] == ["kovarodl@example.org"], written
        assert written["type"] == "stdio" and written["name"] == "org.example.kovarodl"

    def window_pid(self):
        """The pid of the window listening on the case's socket, 0 when none listens."""
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(self.socket)
            credentials = probe.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                           struct.calcsize("3i"))
            return struct.unpack("3i", credentials)[0]
        except OSError:
            return 0
        finally:
            probe.close()

    def arrived(self, title):
        path = os.path.join(self.home, "Pobrane Pliki", title + ".mp3")
        return os.path.exists(path) and os.path.getsize(path) == FILE_SIZE


class Browser:
    def __init__(self, case):
        # The host manifests are looked up in the profile's folder, which is where
        # --install-browser-host wrote Chromium's.
        self.profile = os.path.join(case.env["XDG_CONFIG_HOME"], "chromium")
        self.process = subprocess.Popen(
            ["chromium", *QUIET_BROWSER, "--user-data-dir=" + self.profile,
             "--load-extension=" + EXTENSION, "--disable-extensions-except=" + EXTENSION,
             "about:blank"],
            env=case.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        port = wait_for("the DevTools port", lambda: self._first_line(port_file))
        self.endpoint = "http://127.0.0.1:%s" % port

    @staticmethod
    def _first_line(path):
        try:
            with open(path) as f:
                return f.readline().strip()
        except OSError:
            return None

    def _worker(self):
        with urllib.request.urlopen(self.endpoint + "/json/list") as answer:
            targets = json.load(answer)
        for target in targets:
            if target.get("type") == "service_worker" and \
                    target.get("url", "").startswith("chrome-extension://%s/" % EXTENSION_ID):
                return target["webSocketDebuggerUrl"]
        return None

    def send(self, links):
        """kovarodlSend(links) in the extension's service worker: the host's reply."""
        address = wait_for("the extension's service worker", self._worker)
        connection = websocket.create_connection(address, timeout=DEADLINE)
        calls = iter(range(1, 1000))

        def call(method, **params):
            number = next(calls)
            connection.send(json.dumps({"id": number, "method": method, "params": params}))
            while True:
                message = json.loads(connection.recv())
                if message.get("id") == number:
                    return message

        def evaluate(expression):
            message = call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
            assert "exceptionDetails" not in message["result"], message
            return message["result"]["result"].get("value")

        try:
            # A worker that DevTools found early waits for a debugger before its script runs.
            call("Runtime.runIfWaitingForDebugger")
            wait_for("the background script",
                     lambda: evaluate("typeof kovarodlSend") == "function")
            return evaluate("kovarodlSend(%s)" % json.dumps(links))
        finally:
            connection.close()

    def close(self):
        """Ends the browser and its helper processes (its own process group), which write into
        the profile until they go."""
        group = self.process.pid
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

        def group_gone():
            try:
                os.killpg(group, signal.SIGKILL)
                return False
            except ProcessLookupError:
                return True

        wait_for("the browser's helpers to end", group_gone)


def run_case(root, port, window_running):
    title = "Running" if window_running else "Started"
    link = "http://127.0.0.1:%d/audio/browser%s/%s" % (port, title, title)
    case = Case(root, port)
    case.install_host()
    window = None
    if window_running:
        window = subprocess.Popen([PROGRAM], env=case.env, cwd=case.home,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        wait_for("the window to listen", case.window_pid)
    else:
        assert case.window_pid() == 0
    browser = Browser(case)
    try:
        reply = browser.send([link, "not a link", link])
        assert reply == {"accepted": 1, "skipped": [{"index": 1, "reason": "not-a-link"},
                                                    {"index": 2, "reason": "duplicate"}]}, reply
        wait_for("the file in the window's folder", lambda: case.arrived(title))
        if window_running:
            # Without the host's manifest the promise still resolves, with the error.
            os.remove(os.path.join(browser.profile, "NativeMessagingHosts",
                                   "org.example.kovarodl.json"))
            missing = browser.send([link])
            assert set(missing) == {"error"}, missing
        print("%s: reply %s, file arrived" % (title, json.dumps(reply)))
    finally:
        browser.close()
        pid = case.window_pid()
        if window is not None:
            window.terminate()
            window.wait(timeout=20)
        elif pid:
            # The window the host started, found by its socket's peer.
            os.kill(pid, signal.SIGTERM)
            wait_for("the started window to end", lambda: case.window_pid() == 0)
    assert window_running or pid, "the host started no window"


def check_extension_ids():
    """Chromium's id is made from the manifest's public key: the first 32 hex digits of its
    SHA-256 with 0-f read as a-p. The host answers only that id and Firefox's gecko id."""
    with open(os.path.join(EXTENSION, "manifest.json")) as f:
        manifest = json.load(f)
    digest = hashlib.sha256(base64.b64decode(manifest["key"])).hexdigest()[:32]
    assert "".join(chr(ord("a") + int(c, 16)) for c in digest) == EXTENSION_ID
    assert manifest["browser_specific_settings"]["gecko"]["id"] == "kovarodl@example.org"
    assert sorted(manifest["permissions"]) == ["activeTab", "contextMenus", "nativeMessaging"]
    assert "content_scripts" not in manifest


def main():
    check_extension_ids()
    simulator = subprocess.Popen(
        [SIMULATOR, "0", "browserRunning=%d" % FILE_SIZE, "browserStarted=%d" % FILE_SIZE],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    try:
        port = int(simulator.stdout.readline().rsplit(":", 1)[1])
        for window_running in (True, False):
            with tempfile.TemporaryDirectory(prefix="kovarodl-browser-") as root:
                run_case(root, port, window_running)
    finally:
        simulator.terminate()
        simulator.wait(timeout=20)
    print("browser test passed")


if __name__ == "__main__":
    main()

"""What an end-to-end test needs to sign in as a user does: the stand-in
browser registered as the test HOME's handler of web links, and a session bus
with an unlocked keyring of the test's own."""

import os
import subprocess
import time
import unittest

import harness

# The sign-in overlay, as page expressions for App.wait_for.
OVERLAY_SHOWN = "!document.getElementById('setup').hidden"
OVERLAY_HIDDEN = "document.getElementById('setup').hidden"

HERE = os.path.dirname(os.path.abspath(__file__))


def install_browser(home):
    """Makes stand_in_browser.py the handler of http and https in `home` (a harness.TempHome)."""
    apps = os.path.join(home.home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "corvalen-test-browser.desktop"), "w") as file:
        file.write(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec=/usr/bin/python3 {os.path.join(HERE, 'stand_in_browser.py')} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n"
        )
    with open(os.path.join(apps, "mimeapps.list"), "w") as file:
        file.write(
            "[Default Applications]\n"
            "x-scheme-handler/http=corvalen-test-browser.desktop\n"
            "x-scheme-handler/https=corvalen-test-browser.desktop\n"
        )


def private_keyring(home, add_cleanup):
    """A session bus with an unlocked keyring of the test's own; answers the
    bus address. Tests run side by side, and a token one app stores must not
    sign in another. `add_cleanup` is the test's addCleanup."""
    env = {**home.env(), "XDG_RUNTIME_DIR": home.root}
    env.pop("DISPLAY", None)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    add_cleanup(harness.stop_process, bus)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    add_cleanup(harness.stop_process, keyring)
    keyring.stdin.write(b"corvalen-test")
    keyring.stdin.close()
    deadline = time.monotonic() + 20
    while True:
        owner = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env=env, capture_output=True, text=True).stdout
        if owner.split()[-1:] == ["true"]:
            return env["DBUS_SESSION_BUS_ADDRESS"]
        if time.monotonic() > deadline:
            raise AssertionError("the test keyring did not start")
        time.sleep(0.05)


class SignInCase(unittest.TestCase):
    """A test with a fresh HOME, the stand-in browser and a keyring of its
    own (`self.bus`); the app it starts (`self.app`) is closed at the end."""

    def setUp(self):
        self.home = harness.TempHome()
        self.app = None
        install_browser(self.home)
        self.bus = private_keyring(self.home, self.addCleanup)

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.remove()

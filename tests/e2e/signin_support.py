"""What an end-to-end test needs to sign in as a user does: the stand-in
browser registered as the test HOME's handler of web links, and a session bus
with an unlocked keyring of the test's own."""

import os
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


class SignInCase(unittest.TestCase):
    """A test with a fresh HOME, the stand-in browser and a keyring of its
    own (`self.bus`); the app it starts (`self.app`) is closed at the end."""

    def setUp(self):
        self.home = harness.TempHome()
        self.app = None
        install_browser(self.home)
        # The HOME's own session bus and keyring: a token one app stores must
        # not sign in another test's.
        self.bus = self.home.env()["DBUS_SESSION_BUS_ADDRESS"]

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.remove()

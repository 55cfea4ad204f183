"""Starting at login: the settings sheet's switch "로그인할 때 켜기" writes and
removes the desktop's autostart entry under $XDG_CONFIG_HOME, and a start
through the entry's command line opens the app with its window minimised and
offers the first call."""

import json
import os
import shlex
import subprocess
import unittest

import harness
from page_support import PAGE_READY, TEST_APP, PageCase
from selftest_support import PrivatePulse

SHEET_SHOWN = "!document.getElementById('settings').hidden"
SWITCH_ON = "document.getElementById('start-at-login').checked"


def initial_state(window):
    """The state the window asked the desktop to map it in (WM_HINTS)."""
    hints = subprocess.run(["xprop", "-id", str(window), "WM_HINTS"], capture_output=True, text=True).stdout
    return next((line.split("Initial state is ", 1)[1].rstrip(".") for line in hints.splitlines()
                 if "Initial state is " in line), "")


class AutostartTest(PageCase):
    def setUp(self):
        super().setUp()
        # An audio server of the test's own: others' captures would count as calls.
        pulse = PrivatePulse(os.path.join(self.home.root, "audio"))
        self.addCleanup(pulse.stop)
        self.home.extra_env["PULSE_SERVER"] = pulse.server

    def entry_path(self):
        return os.path.join(self.home.home, ".config", "autostart", "org.velmarquint.corvalen.desktop")

    def settings(self):
        with open(os.path.join(self.home.home, ".config", "org.velmarquint.corvalen", "settings.json")) as file:
            return json.load(file)

    def open_sheet(self, app):
        app.click("#open-settings")
        app.wait_for(SHEET_SHOWN, what="the settings sheet")

    def entry_command(self):
        with open(self.entry_path(), encoding="utf-8") as file:
            entry = file.read()
        (exec_line,) = [line for line in entry.splitlines() if line.startswith("Exec=")]
        # The format's string escapes first (a backslash doubled), then the quoting.
        return shlex.split(exec_line[len("Exec="):].replace("\\\\", "\\"))

    def test_the_switch_writes_and_removes_the_autostart_entry(self):
        self.sign_in()
        app = self.start(app=TEST_APP)
        self.open_sheet(app)
        self.assertFalse(app.script(f"done({SWITCH_ON})"), "off in a settings file without the member")
        app.click("#start-at-login")
        harness.eventually(lambda: os.path.exists(self.entry_path()), 30, "the entry written")
        self.assertEqual(self.entry_command(), [os.path.realpath(TEST_APP), "--autostart"])
        checked = subprocess.run(["desktop-file-validate", self.entry_path()], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout), (0, ""), checked)
        harness.eventually(lambda: self.settings().get("start_at_login") is True, 30, "start_at_login in the settings")
        self.assertEqual(list(self.settings()), ["token", "email", "glossary", "start_at_login"])

        # The sheet shows what was saved, after a restart too.
        app.close()
        app = self.start(app=TEST_APP)
        self.open_sheet(app)
        self.assertTrue(app.script(f"done({SWITCH_ON})"), "on after a restart")
        app.click("#start-at-login")
        harness.eventually(lambda: not os.path.exists(self.entry_path()), 30, "the entry removed")
        harness.eventually(lambda: "start_at_login" not in self.settings(), 30, "start_at_login gone from the settings")
        self.assertEqual(app.text("#settings-msg"), "")

    def test_a_start_through_the_entry_opens_minimised_and_offers_the_first_call(self):
        self.sign_in()
        app = self.start(app=TEST_APP)
        window = harness.eventually(lambda: harness.find_window(app.pid), 30, "the window")
        self.assertEqual(initial_state(window), "Normal State")
        self.open_sheet(app)
        app.click("#start-at-login")
        harness.eventually(lambda: os.path.exists(self.entry_path()), 30, "the entry written")
        app.close()
        self.app = None

        # The session runs the entry's command; the harness only adds the
        # driver's own argument.
        command = self.entry_command()
        self.app = app = harness.App(self.home, args=(*command[1:], "--automation"), app=command[0])
        app.wait_for(PAGE_READY, what="the page of the minimised window")
        window = harness.eventually(lambda: harness.find_window(app.pid), 30, "the window")
        self.assertTrue(window, "the app's window")
        self.assertEqual(initial_state(window), "Iconic State")
        # The entry run again while the app runs (a second login session's
        # start) only tells the running copy, and ends.
        again = subprocess.run(command, env=self.home.env(), capture_output=True, text=True, timeout=60)
        self.assertEqual((again.returncode, again.stderr), (0, ""), again)
        self.assertEqual(harness.find_window(app.pid), window)
        # Call detection runs from the start: a call application capturing the
        # microphone is offered, and the offer's notification click (the
        # action it hands over) records and brings the window up.
        call = subprocess.Popen(["parecord", "--raw", "--client-name=Call", "-d", "mic", "/dev/null"],
                                env=self.home.env())
        self.addCleanup(call.wait, 10)
        self.addCleanup(call.terminate)
        app.wait_for("!document.getElementById('offer').hidden", timeout=30, what="the call offer")
        self.assertEqual(app.text("#offer-title"), "회의를 녹음할까요?")
        clicked = subprocess.run([command[0], "--action", "accept-offer"], env=self.home.env(),
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(clicked.returncode, 0, clicked)
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="the recording")
        app.click("#rec")
        app.wait_for("!document.getElementById('rec').classList.contains('on')", what="stopped")


if __name__ == "__main__":
    unittest.main()

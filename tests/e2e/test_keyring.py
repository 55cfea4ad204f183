"""The app on a desktop whose keyring daemon owns its bus name but never
answers (corvalen-silent-keyring on the test HOME's own session bus): the
window keeps answering, a recording starts and stops at once, and the page
shows what it shows when no keyring exists. Run inside tools/test-env."""

import contextlib
import json
import os
import stat
import subprocess
import time
import unittest

import harness
from signin_support import OVERLAY_SHOWN

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")
SILENT_KEYRING = os.environ.get("CORVALEN_SILENT_KEYRING", "")

# Fifteen times what a start or a stop takes here, and as long as the least
# wait for a silent keyring (the app gives it 3 s to answer), so a command
# that waited for the keyring at all would miss it.
ANSWER_BOUND = 3.0


def start_bus_with_silent_keyring(home):
    """Gives `home` (a harness.TempHome) a session bus whose
    org.freedesktop.secrets never answers."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    bus.stdout.close()
    silent = subprocess.Popen([SILENT_KEYRING], stdout=subprocess.PIPE, text=True, env=env)
    ready = silent.stdout.readline().strip()
    silent.stdout.close()
    home.bus, home._session = env["DBUS_SESSION_BUS_ADDRESS"], [bus, silent]
    if ready != "ready":
        raise AssertionError("the silent keyring did not start")


class KeyringTest(unittest.TestCase):
    def setUp(self):
        self.home = harness.TempHome()
        self.app = None
        start_bus_with_silent_keyring(self.home)

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.remove()

    def timed(self, command, args=None):
        began = time.monotonic()
        answer = self.app.invoke(command, args)
        took = time.monotonic() - began
        print(f"{command}: {took:.2f} s {answer}", flush=True)
        return answer, took

    def test_a_silent_keyring_never_holds_up_a_recording_and_reads_as_none(self):
        # A token an older version left in the file: no keyring takes it, so
        # it stays, readable by the owner alone.
        folder = os.path.join(self.home.home, ".config", "org.velmarquint.corvalen")
        os.makedirs(folder)
        settings = os.path.join(folder, "settings.json")
        with open(settings, "w") as file:
            json.dump({"token": "old-token", "email": "tester@example.org", "glossary": "용어"}, file)
        os.chmod(settings, 0o644)

        self.app = harness.App(self.home, app=TEST_APP)
        self.app.wait_for("document.getElementById('ver').textContent !== ''", what="the loaded page")
        # The first meeting's processing run reads the settings, and with them
        # the token, while the keyring keeps silent.
        for command, args in (("start_recording", {"title": "첫 회의"}), ("stop_recording", None)):
            answer, _ = self.timed(command, args)
            self.assertEqual(answer[0], "ok", answer)
        # A second meeting; meanwhile the settings sheet opens (the glossary
        # and the switch are read on the main thread) and the page signs out.
        started, start_took = self.timed("start_recording", {"title": "둘째 회의"})
        self.assertEqual(started[0], "ok", started)
        self.app.script("""
            import("./bridge.js").then((bridge) => {
              for (const command of ["get_glossary", "get_call_alerts", "get_account"]) bridge.invoke(command);
              done(null);
            });
            """)
        # Past the capture's own start-up, which a stop right after the start
        # waits for with any keyring; the main thread answers meanwhile.
        with contextlib.suppress(AssertionError):  # the stop's checks below hold after any wait
            harness.eventually(lambda: json.loads(self.app.invoke("status")[1])["seconds"] >= 2, 30,
                               "2 s recorded", every=0.1)
        stopped, stop_took = self.timed("stop_recording")
        self.assertEqual(stopped[0], "ok", stopped)
        self.assertLess(start_took, ANSWER_BOUND)
        self.assertLess(stop_took, ANSWER_BOUND)
        # The stop came when it was asked for, not when the keyring gave up.
        self.assertLess(json.loads(stopped[1])["seconds"], 2 + ANSWER_BOUND)

        glossary, took = self.timed("get_glossary")
        self.assertEqual(glossary, ("ok", '"용어"'))
        self.assertLess(took, ANSWER_BOUND)
        # The first read of the token found no keyring to take it.
        harness.eventually(lambda: stat.S_IMODE(os.stat(settings).st_mode) == 0o600, 60, "settings.json at 0600",
                           every=0.1)
        with open(settings) as file:
            self.assertEqual(json.load(file)["token"], "old-token")

        # Signing out works as with no keyring at all, and the page shows the
        # signed-out card.
        signed_out, took = self.timed("logout")
        self.assertEqual(signed_out, ("ok", "null"))
        self.app.reload()
        self.app.wait_for(OVERLAY_SHOWN, timeout=60, what="the signed-out card")
        with open(settings) as file:
            self.assertEqual(json.load(file)["token"], "")


if __name__ == "__main__":
    unittest.main()

"""A call noticed by the running app: another application capturing the
microphone on the test's PulseAudio server brings the page's banner and the
desktop's notification after 5 s, and accepting either starts a recording;
the call's end offers to stop it. Desktop-entry actions reach the running
copy through a second start. The audio server is the test's own: the apps
of tests running beside it would see its call too."""

import json
import os
import re
import shlex
import subprocess
import time
import unittest

import harness
from notifications import Notifications
from page_support import PAGE_READY, TEST_APP, PageCase
from selftest_support import PrivatePulse

DESKTOP_ENTRY = os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "org.velmarquint.corvalen.desktop")

BANNER_SHOWN = "!document.getElementById('offer').hidden"
RECORDING = "document.getElementById('rec').classList.contains('on')"

# A "status" event that says "recording", as one sent before a stop would
# read if it reached the page after the stop's event.
LATE_STATUS = """
window.__corvalen_event("status", {recording: true, seconds: 7, mic: 0.3, sys: 0.3,
                                   mic_ok: true, sys_ok: true, mic_silent: false});
requestAnimationFrame(() => done(null));
"""


class OfferTest(PageCase):
    def setUp(self):
        super().setUp()
        # An audio server of the test's own: a test running beside it captures
        # too, and its captures would count as calls here.
        pulse = PrivatePulse(os.path.join(self.home.root, "audio"))
        self.addCleanup(pulse.stop)
        self.home.extra_env["PULSE_SERVER"] = pulse.server

    def capture(self, name, source):
        process = subprocess.Popen(["parecord", "--raw", f"--client-name={name}", "-d", source, "/dev/null"],
                                   env=self.home.env())
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.terminate)
        return process

    def start_call(self):
        """A second client capturing the microphone, as a call application does."""
        return self.capture("Call", "mic")

    def banner(self):
        return self.app.script(
            "done(['offer-title', 'offer-body', 'offer-go'].map((id) => document.getElementById(id).textContent))"
        )

    def test_a_call_is_offered_after_five_seconds_and_accepting_records(self):
        self.sign_in()
        app = self.start()
        self.assertEqual(app.invoke("get_offer")[1],
                         '{"kind":"none","app":"","title":"","body":"","action":""}')

        # A capture of what the speakers play is no call.
        self.capture("Monitor", "spk.monitor")
        began = time.monotonic()
        call = self.start_call()
        app.wait_for(BANNER_SHOWN, timeout=30, what="the call banner")
        self.assertGreaterEqual(time.monotonic() - began, 5.0)
        self.assertEqual(self.banner(), ["회의를 녹음할까요?", "Call에서 마이크를 쓰고 있음", "녹음 시작"])

        # Dismissed, it stays away for this call; a new call brings it back.
        app.click("#offer-no")
        self.assertEqual(app.script("done(document.getElementById('offer').hidden)"), True)
        call.terminate()
        call.wait(10)
        self.start_call()
        app.wait_for(BANNER_SHOWN, timeout=30, what="the banner of the new call")

        app.type_text("#title", "남은 제목")
        app.click("#offer-go")
        app.wait_for(RECORDING, what="the accepted recording")
        app.wait_for("document.getElementById('offer').hidden", what="the banner gone")
        self.assertEqual(app.invoke("status")[1].split(",")[0], '{"recording":true')
        app.wait_for("document.querySelector('#list .item .t') !== null", what="the listed meeting")
        self.assertNotEqual(self.app.text("#list .item .t"), "남은 제목", "accepting starts without a title")
        self.assertEqual(app.invoke("get_offer")[1].split(",")[0], '{"kind":"none"')

        app.click("#rec")
        app.wait_for("!" + RECORDING, what="stopped")

    def test_the_offers_are_desktop_notifications_that_act_when_clicked(self):
        notifications = Notifications(self.home, self.addCleanup)
        self.sign_in()
        # The end offer's minute, shortened in the test build only.
        app = self.start(app=TEST_APP, env={"CORVALEN_TEST_END_OFFER_AFTER_MS": "3000"})
        began = time.monotonic()
        call = self.start_call()
        notifications.wait(lambda: notifications.notified("회의를 녹음할까요?"), "the start offer's notification")
        self.assertGreaterEqual(time.monotonic() - began, 5.0)
        (notice,) = notifications.notified("회의를 녹음할까요?")
        self.assertEqual(notice[4], "Call에서 마이크를 쓰고 있음")
        self.assertIn("default", notice[5:], "a click runs the main action")
        self.assertIn("녹음 시작", notice[5:])

        # A click starts a recording with no title; the page follows.
        notifications.click()
        app.wait_for(RECORDING, what="the recording the notification started")
        app.wait_for("document.getElementById('offer').hidden", what="the banner gone")
        app.wait_for("document.querySelector('#list .item.sel') !== null", what="the recording listed and chosen")
        self.assertEqual(app.invoke("status")[1].split(",")[0], '{"recording":true')

        # The call ends: after the (shortened) wait, the end offer; its click stops.
        call.terminate()
        call.wait(10)
        notifications.wait(lambda: notifications.notified("회의가 끝났나요?"), "the end offer's notification")
        (notice,) = notifications.notified("회의가 끝났나요?")
        self.assertIn("녹음 끝내기", notice[5:])
        app.wait_for(BANNER_SHOWN, what="the end banner beside it")
        notifications.click()
        app.wait_for("!" + RECORDING, what="the recording the notification stopped")
        app.wait_for("document.getElementById('offer').hidden", what="the end banner gone")

        # A recording started in the page takes the shown offer back.
        closed = notifications.closed_by_call()
        self.start_call()
        notifications.wait(lambda: len(notifications.notified("회의를 녹음할까요?")) == 2, "the new call's notification")
        self.assertEqual(notifications.dunstctl("count", "displayed"), "1")
        app.click("#rec")
        app.wait_for(RECORDING, what="the page's recording")
        notifications.wait(lambda: notifications.closed_by_call() > closed, "the notification taken back")
        notifications.wait(lambda: notifications.dunstctl("count", "displayed") == "0", "no notification shown")
        app.click("#rec")
        app.wait_for("!" + RECORDING, what="stopped")

    def test_a_hostile_client_name_shows_as_text_in_the_notification(self):
        """Another program names its audio client; the notification service reads
        the body as markup (dunst announces body-markup and hyperlinks)."""
        notifications = Notifications(self.home, self.addCleanup)
        self.sign_in()
        app = self.start(app=TEST_APP)
        name = "<a href='https://evil.example/'>업데이트</a> & <b>긴급</b>"
        self.capture(name, "mic")
        notifications.wait(lambda: notifications.notified("회의를 녹음할까요?"), "the start offer's notification")
        (notice,) = notifications.notified("회의를 녹음할까요?")
        self.assertEqual(notice[4], "&lt;a href='https://evil.example/'&gt;업데이트&lt;/a&gt; &amp; "
                                    "&lt;b&gt;긴급&lt;/b&gt;에서 마이크를 쓰고 있음")
        # The page shows the name as it is, as text.
        app.wait_for(BANNER_SHOWN, timeout=30, what="the call banner")
        self.assertEqual(self.banner()[1], name + "에서 마이크를 쓰고 있음")
        self.assertEqual(app.script("done(document.querySelector('#offer [href*=evil]'))"), None)

    def test_desktop_entry_actions_start_and_stop_in_the_running_copy(self):
        with open(DESKTOP_ENTRY, encoding="utf-8") as file:
            entry = file.read()
        commands = {name: shlex.split(command.replace("@EXEC@", TEST_APP))
                    for name, command in re.findall(r"^\[Desktop Action ([\w-]+)\]\nName=.*\nExec=(.*)$", entry, re.M)}
        self.assertEqual(list(commands), ["start-recording", "stop-recording"])
        self.assertIn("Actions=start-recording;stop-recording;", entry)
        self.sign_in()

        # With no running copy, the action's start opens the app, then records.
        self.app = app = harness.App(self.home, args=("--automation", "--action", "start-recording"), app=TEST_APP)
        app.wait_for(PAGE_READY, what="the drawn page")
        app.wait_for(RECORDING, what="the recording the first start's action began")

        # Later starts hand their action to the running copy; its page follows.
        for name, recording in (("stop-recording", False), ("start-recording", True)):
            second = subprocess.run(commands[name], env=self.home.env(), capture_output=True, text=True, timeout=60)
            self.assertEqual((second.returncode, second.stderr), (0, ""), second)
            app.wait_for(RECORDING if recording else "!" + RECORDING, what=f"the page after {name}")
            if recording:
                # The core's figures reach a bar it did not start.
                app.wait_for("document.getElementById('clock').textContent >= '00:01'", what="the clock running")
            else:
                # A late status must not bring the bar back.
                app.script(LATE_STATUS)
                self.assertEqual(app.script(f"done([{RECORDING}, document.getElementById('clock').textContent])"),
                                 [False, "00:00"], "the page after a late status")
            self.assertEqual(app.invoke("status")[1].split(",")[0], '{"recording":%s' % str(recording).lower())
            # The list and the pane follow without a reload.
            chosen = "document.querySelector('#list .item.sel .st.recording') !== null"
            app.wait_for(chosen if recording else f"document.querySelector('#list .item.sel') && !({chosen})",
                         what=f"the meeting chosen after {name}")
        self.assertEqual(len(os.listdir(self.home.meetings)), 2)
        app.click("#rec")
        app.wait_for("!" + RECORDING, what="stopped")

if __name__ == "__main__":
    unittest.main()

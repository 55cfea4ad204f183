"""A call noticed by the running app: another application capturing the
microphone on the test's PulseAudio server brings the page's banner after
5 s, and accepting it starts a recording. The server is the test's own: the
apps of tests running beside it would see its call too."""

import os
import subprocess
import time
import unittest

from page_support import PageCase
from selftest_support import PrivatePulse

BANNER_SHOWN = "!document.getElementById('offer').hidden"
RECORDING = "document.getElementById('rec').classList.contains('on')"


class OfferTest(PageCase):
    def setUp(self):
        super().setUp()
        self.pulse = PrivatePulse(os.path.join(self.home.root, "audio"))
        self.addCleanup(self.pulse.stop)

    def start(self, app=None, env=None):
        return super().start(app=app, env={"PULSE_SERVER": self.pulse.server, **(env or {})})

    def start_call(self):
        """A second client capturing the microphone, as a call application does."""
        call = subprocess.Popen(["parecord", "--raw", "--client-name=Call", "-d", "mic", "/dev/null"],
                                env=self.pulse.client_env())
        self.addCleanup(call.wait, 10)
        self.addCleanup(call.terminate)
        return call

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
        monitor = subprocess.Popen(["parecord", "--raw", "--client-name=Monitor", "-d", "spk.monitor", "/dev/null"],
                                   env=self.pulse.client_env())
        self.addCleanup(monitor.wait, 10)
        self.addCleanup(monitor.terminate)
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


if __name__ == "__main__":
    unittest.main()

"""One journey through the whole app as a user takes it: the real test build
under Xvfb, signed out at first, signing in through the overlay and the
stand-in browser, recording Korean speech (espeak-ng) played into the
microphone and another sentence into the speakers of the test audio server,
reading what the backend stand-in made of it, then losing the app to SIGKILL
in the middle of a second recording and reprocessing that meeting after the
restart. Run inside tools/test-env."""

import contextlib
import json
import os
import signal
import subprocess
import time
import unittest

import harness
import signin_support
from signin_support import OVERLAY_HIDDEN, OVERLAY_SHOWN
import wav_files

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")
FAKE_BACKEND = os.environ.get("CORVALEN_FAKE_BACKEND", "")

SAID = "안녕하세요 오늘은 다음 달 출시 일정을 함께 정리하겠습니다"
ANSWERED = "네 좋습니다 디자인 검토는 이번 주 금요일까지 끝내겠습니다"

FIRST_BACKEND = {
    # Uploads are answered in turn, so the two tracks read as two speakers.
    "/transcribe": [{"body": {"segments": [{"start": 0.5, "end": 3.0, "text": "출시 일정을 정리하겠습니다"}]}},
                    {"body": {"segments": [{"start": 1.0, "end": 4.0, "text": "금요일까지 끝내겠습니다"}]}}],
    "/summarize": {"body": {"markdown": "# 출시 회의\n## 할 일\n- [ ] 디자인 **검토**\n"}},
}
# The app after the restart talks to a second stand-in, so what the
# reprocessed meeting shows can only come from the reprocessing.
SECOND_BACKEND = {
    "/transcribe": {"body": {"segments": [{"start": 0.2, "end": 2.5, "text": "끊긴 회의도 받아썼습니다"}]}},
    "/summarize": {"body": {"markdown": "# 끊긴 회의\n- 다시 정리됨\n"}},
}

# An exchange whose sentences share their endings (-겠습니다, -습니다): the
# microphone's sound starts at once, the speakers' seconds later, and each
# track hears its own lines whichever upload reaches the stand-in first.
EXCHANGE_BACKEND = {
    "/transcribe": {"by_onset": {
        "seconds": 4.0,
        "early": {"body": {"segments": [
            {"start": 0.5, "end": 4.0, "text": "그럼 다음 주 월요일까지 예산안을 제출하겠습니다."},
            {"start": 6.0, "end": 9.0, "text": "자료는 오늘 저녁에 공유드리겠습니다."},
            # The loudspeakers heard again: the one echo.
            {"start": 10.2, "end": 11.6, "text": "다음 회의는 목요일입니다"},
        ]}},
        "late": {"body": {"segments": [
            {"start": 1.0, "end": 1.8, "text": " 네, 알겠습니다."},
            {"start": 7.0, "end": 8.0, "text": " 좋습니다, 기다리겠습니다."},
            {"start": 10.0, "end": 11.5, "text": " 다음 회의는 목요일입니다."},
        ]}},
    }},
}
EXCHANGE_TRANSCRIPT = "\n".join([
    "[00:00] 나: 그럼 다음 주 월요일까지 예산안을 제출하겠습니다.",
    "[00:01] 상대:  네, 알겠습니다.",
    "[00:06] 나: 자료는 오늘 저녁에 공유드리겠습니다.",
    "[00:07] 상대:  좋습니다, 기다리겠습니다.",
    "[00:10] 상대:  다음 회의는 목요일입니다.",
])

RECORDING = "document.getElementById('rec').classList.contains('on')"
STOPPED = "!document.getElementById('rec').classList.contains('on')"
PAGE_DRAWN = "document.getElementById('ver').textContent !== '' && document.querySelector('#list > *') !== null"


class JourneyTest(signin_support.SignInCase):
    def setUp(self):
        self.started = time.monotonic()
        super().setUp()

    def tearDown(self):
        super().tearDown()
        print(f"\n{self.id()}: {time.monotonic() - self.started:.1f} s", flush=True)

    # --- fixtures

    def backend(self, name, script):
        path = os.path.join(self.home.root, f"{name}.json")
        with open(path, "w") as file:
            json.dump(script, file, ensure_ascii=False)
        log = os.path.join(self.home.root, f"{name}.log")
        server = subprocess.Popen([FAKE_BACKEND, "--script", path, "--log", log], stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.terminate)
        self.addCleanup(server.stdout.close)
        return server.stdout.readline().strip(), log

    def requests(self, log, path):
        if not os.path.exists(log):
            return []
        with open(log) as file:
            return [r for r in map(json.loads, file) if r["path"] == path]

    def start(self, url):
        self.app = harness.App(self.home, app=TEST_APP, env={
            "CORVALEN_TEST_BACKEND_URL": url,
            "CORVALEN_TEST_GOOGLE_AUTH_URL": url,
            "CORVALEN_TEST_GOOGLE_CLIENT_ID": "e2e-client.apps.example",
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
        })
        self.app.set_window_size(1240, 760)
        self.app.wait_for(PAGE_DRAWN, timeout=60, what="the drawn page")
        return self.app

    def speak(self, sentence, sink):
        """Plays `sentence` in Korean into `sink`; returns the player."""
        wav = os.path.join(self.home.root, f"speech-{sink}.wav")
        subprocess.run(["espeak-ng", "-v", "ko", "-s", "140", "-w", wav, sentence], check=True, timeout=60)
        player = subprocess.Popen(["paplay", "-d", sink, wav])
        self.addCleanup(player.wait, 60)
        return player

    def record_with_speech(self, title):
        """Starts a recording titled `title` through the page and plays a
        sentence into each source until both have been heard in full;
        answers the highest each meter went meanwhile (percent)."""
        app = self.app
        app.type_text("#title", title)
        app.click("#rec")
        app.wait_for(RECORDING, timeout=30, what="recording")
        app.script(
            """
            window.__peaks = {mic: 0, sys: 0};
            const width = (id) => parseInt(document.getElementById(id).style.width) || 0;
            window.__peakTimer = setInterval(() => {
              window.__peaks.mic = Math.max(window.__peaks.mic, width('m-mic'));
              window.__peaks.sys = Math.max(window.__peaks.sys, width('m-sys'));
            }, 20);
            done(null);
            """
        )
        players = [self.speak(SAID, "micsink"), self.speak(ANSWERED, "spk")]
        for player in players:
            self.assertEqual(player.wait(120), 0)
        return app.script("clearInterval(window.__peakTimer); done(window.__peaks);")

    def text(self, css):
        return self.app.text(css)

    def list_items(self):
        return self.app.script(
            "done([...document.querySelectorAll('#list .item')].map((b) => [b.dataset.id,"
            " b.querySelector('.t').textContent, b.querySelector('.s').textContent]))"
        )

    def wait_on_disk(self, folder, seconds):
        """Until both WAV files of `folder` have grown by `seconds` of audio
        from now: what was played before is then past the writer's buffer."""
        paths = [os.path.join(folder, name) for name in ("mic.wav", "system.wav")]
        wanted = [os.path.getsize(path) + seconds * wav_files.BYTES_PER_SECOND for path in paths]
        harness.eventually(lambda: all(os.path.getsize(path) >= size for path, size in zip(paths, wanted)), 60,
                           lambda: f"the recording to grow to {wanted}: {[os.path.getsize(p) for p in paths]}")

    def kill_app(self):
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.app.pid, signal.SIGKILL)
        self.assertTrue(self.app.wait_app_exit(30), "the app outlived SIGKILL")
        self.app.close()
        self.app = None

    # --- the journey

    def test_sign_in_record_read_then_a_killed_recording_is_reprocessed(self):
        url, log = self.backend("backend", FIRST_BACKEND)

        # Signed out: the overlay covers the window; signing in goes through the browser.
        app = self.start(url)
        app.wait_for(OVERLAY_SHOWN, timeout=30, what="the sign-in overlay")
        app.click("#login")
        app.wait_for(OVERLAY_HIDDEN, timeout=90, what="the overlay to go after signing in")
        self.assertEqual(len(self.requests(log, "/auth/google")), 1)

        # A first meeting with speech on both sources; the meters show both.
        peaks = self.record_with_speech("출시 회의")
        self.assertGreater(peaks["mic"], 0, peaks)
        self.assertGreater(peaks["sys"], 0, peaks)
        app.click("#rec")
        app.wait_for(STOPPED, timeout=30, what="stopped")

        # Processing finishes and the reading pane shows the minutes and the transcript.
        app.wait_for("document.querySelector('#detail .md h1')?.textContent === '출시 회의'", timeout=180,
                     what="the minutes")
        app.wait_for("document.querySelector('#detail .state') === null", timeout=60, what="processing to end")
        self.assertEqual(self.text("#detail .md h2"), "할 일")
        self.assertEqual(self.text("#detail .md li.todo"), "디자인 검토")
        transcript = self.text("#detail .tr")
        self.assertRegex(transcript, r"(나|상대)  출시 일정을 정리하겠습니다")
        self.assertRegex(transcript, r"(나|상대)  금요일까지 끝내겠습니다")
        self.assertIn("  나  ", transcript)
        self.assertIn("  상대  ", transcript)
        # The speech reached the backend from both tracks, with the signed-in token.
        uploads = self.requests(log, "/transcribe")
        self.assertGreaterEqual(len(uploads), 2)
        self.assertEqual({u["headers"].get("Authorization") for u in uploads}, {"Bearer fake-token"})
        first = self.list_items()
        self.assertEqual(len(first), 1)
        self.assertEqual(first[0][1], "출시 회의")
        self.assertRegex(first[0][2], r"^\d+월 \d+일 \d\d:\d\d · 1분 미만 $")

        # A second recording, killed while it records.
        self.record_with_speech("끊긴 회의")
        killed, = set(os.listdir(self.home.meetings)) - {first[0][0]}
        folder = os.path.join(self.home.meetings, killed)
        self.wait_on_disk(folder, seconds=1)
        self.kill_app()
        on_disk = {name: os.path.getsize(os.path.join(folder, name)) for name in ("mic.wav", "system.wav")}

        # Started again (still signed in: the token is in the keyring), the
        # killed meeting is listed as not processed, with its audio's length.
        url, log = self.backend("restarted", SECOND_BACKEND)
        app = self.start(url)
        app.wait_for("document.querySelectorAll('#list .item').length === 2", timeout=30, what="both meetings")
        self.assertTrue(app.script(f"done({OVERLAY_HIDDEN})"))
        with open(os.path.join(folder, "meta.json"), encoding="utf-8") as file:
            meta = json.load(file)
        self.assertEqual((meta["status"], meta["stage"], meta["error"]), ("error", "정리 안 됨", "앱이 중간에 꺼졌습니다"))
        lengths = [wav_files.seconds(os.path.join(folder, name)) for name in ("mic.wav", "system.wav")]
        self.assertEqual(meta["seconds"], max(lengths))
        self.assertGreaterEqual(meta["seconds"], max((size - wav_files.HEADER_BYTES) // wav_files.BYTES_PER_SECOND for size in on_disk.values()))
        self.assertGreaterEqual(meta["seconds"], 4)  # the sentences and a second after them
        listed = dict((item[0], item[1:]) for item in self.list_items())
        self.assertEqual(listed[killed][0], "끊긴 회의")
        self.assertRegex(listed[killed][1], r"^\d+월 \d+일 \d\d:\d\d · 1분 미만 정리 실패$")

        app.click(f"#list .item[data-id='{killed}']")
        app.wait_for(f"document.querySelector('#detail')?.dataset.id === {json.dumps(killed)}", what="the killed meeting")
        app.wait_for("document.querySelector('#detail .state p')?.textContent === '정리 안 됨'", what="its state")
        self.assertEqual(self.text("#detail .state .err"), "앱이 중간에 꺼졌습니다")

        # Reprocessing it (the redo button) gives its transcript and minutes.
        app.click("[data-pane=summary] [data-act=redo]")
        app.wait_for("document.querySelector('#detail .tr')?.textContent.includes('끊긴 회의도 받아썼습니다')",
                     timeout=180, what="the reprocessed transcript")
        app.wait_for("document.querySelector('#detail .md h1')?.textContent === '끊긴 회의'", timeout=60,
                     what="the reprocessed minutes")
        app.wait_for("document.querySelector('#list .item .st') === null", timeout=30, what="no badge left")
        self.assertGreaterEqual(len(self.requests(log, "/transcribe")), 2)  # speech on both tracks
        with open(os.path.join(folder, "받아쓰기.txt"), encoding="utf-8") as file:
            self.assertIn("끊긴 회의도 받아썼습니다", file.read())

    def test_an_exchange_keeps_every_own_line_that_is_no_echo(self):
        url, log = self.backend("exchange", EXCHANGE_BACKEND)
        app = self.start(url)
        app.wait_for(OVERLAY_SHOWN, timeout=30, what="the sign-in overlay")
        app.click("#login")
        app.wait_for(OVERLAY_HIDDEN, timeout=90, what="the overlay to go after signing in")

        app.type_text("#title", "예산 회의")
        app.click("#rec")
        app.wait_for(RECORDING, timeout=30, what="recording")
        folder = os.path.join(self.home.meetings, os.listdir(self.home.meetings)[0])
        mic = self.speak(SAID, "micsink")
        # The other side answers once the files hold 6 s: its sound starts
        # well after the stand-in's 4 s, the microphone's well before.
        self.wait_on_disk(folder, seconds=6)
        other = self.speak(ANSWERED, "spk")
        for player in (mic, other):
            self.assertEqual(player.wait(120), 0)
        self.wait_on_disk(folder, seconds=1)
        app.click("#rec")
        app.wait_for(STOPPED, timeout=30, what="stopped")
        app.wait_for("document.querySelector('#detail .tr')?.textContent.includes('목요일')", timeout=180,
                     what="the transcript")

        with open(os.path.join(folder, "받아쓰기.txt"), encoding="utf-8") as file:
            self.assertEqual(file.read(), EXCHANGE_TRANSCRIPT)
        self.assertEqual(len(self.requests(log, "/transcribe")), 2)


if __name__ == "__main__":
    unittest.main()

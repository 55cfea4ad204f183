"""End-to-end tests of `corvalen --selftest [seconds [token]]`: the real
binary as a subprocess, recording from a PulseAudio server of the test's own
with espeak-ng speech played into the microphone, against the fake_backend
program. Run inside tools/test-env."""

import json
import os
import re
import socket
import tempfile
import unittest
import wave

import selftest_support as support

# The test build: the backend address comes from CORVALEN_TEST_BACKEND_URL.
APP = os.environ.get("CORVALEN_TEST_APP", "")
# The same app built as a newer version (what the update tests install).
NEXT_APP = os.environ.get("CORVALEN_NEXT_APP", "")
VERSION = os.environ.get("CORVALEN_VERSION", "")
NEXT_VERSION = os.environ.get("CORVALEN_NEXT_VERSION", "")
RATE = 16000
SEGMENT = {"segments": [{"start": 0.5, "end": 2.0, "text": "안녕하세요"}]}
SIGNED_OUT = "벨마퀸트 구글 계정으로 다시 로그인"
FRAMES = re.compile(r"^프레임 나 (\d+) · 상대 (\d+)$")


def closed_port_url(test):
    """A loopback address that refuses connections for the whole of `test`:
    its port stays bound without listening, so no other server can take it."""
    s = socket.socket()
    test.addCleanup(s.close)
    s.bind(("127.0.0.1", 0))
    return f"http://127.0.0.1:{s.getsockname()[1]}"


class SelftestTest(unittest.TestCase):
    def setUp(self):
        self.root = support.temp_root()
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        # Sinks that render steadily, as a real device does: the tests count
        # the samples stored against the time recorded.
        self.pulse = support.PrivatePulse(self.root, steady=True)
        self.stoppers = [self.pulse.stop]

    def tearDown(self):
        for stop in reversed(self.stoppers):
            stop()
        support.remove(self.root)

    def backend(self, script=None, demo=False):
        backend = support.Backend(self.root, script, demo)
        self.stoppers.append(backend.stop)
        return backend

    def speak(self, device, text):
        speaker = support.Speaker(self.pulse, support.speech(self.root, device + ".wav", text), device)
        self.stoppers.append(speaker.stop)

    def start(self, args, backend_url, pulse_server=None, app=APP):
        home = os.path.join(self.root, "home")
        # Each run its own temporary folder, so that the folder it made is the
        # one entry there (the name is random).
        tmp = tempfile.mkdtemp(dir=self.tmp)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(
            HOME=home,
            XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_STATE_HOME=os.path.join(home, ".local", "state"),
            TMPDIR=tmp,
            PULSE_SERVER=pulse_server or self.pulse.server,
            CORVALEN_TEST_BACKEND_URL=backend_url,
        )
        run = support.Run(app, args, env)
        run.tmp = tmp
        return run

    def folder(self, run):
        """The run's folder: the only entry of its temporary folder, a new one
        named corvalen-selftest-XXXXXX and the run's user's alone."""
        (name,) = os.listdir(run.tmp)
        self.assertRegex(name, r"^corvalen-selftest-[A-Za-z0-9]{6}$")
        folder = os.path.join(run.tmp, name)
        self.assertEqual(os.stat(folder).st_mode & 0o7777, 0o700)
        return folder

    def recorded(self, run):
        """The first two lines as a recording without warnings prints them,
        and the two sample counts they show."""
        match = FRAMES.match(run.stdout.split("\n")[1])
        self.assertIsNotNone(match, run.stdout)
        mic, system = int(match.group(1)), int(match.group(2))
        return f"경고: []\n프레임 나 {mic} · 상대 {system}\n", mic, system

    def assert_recorded(self, run, seconds, counts):
        """The run's two files hold the samples it reported, each at least
        what a recording of `seconds` gives on a loaded machine and no more
        than the time that passed: a run that records nothing cannot pass."""
        # The sinks render steadily and the stop drains what the server still
        # holds, so at most a late start on a loaded machine is missing.
        least = 0.75 * seconds * RATE
        folder = self.folder(run)
        for name, frames in zip(("mic.wav", "system.wav"), counts):
            with wave.open(os.path.join(folder, name)) as audio:
                self.assertEqual((audio.getframerate(), audio.getnframes()), (RATE, frames), name)
            self.assertGreaterEqual(frames, least, name)
            self.assertLessEqual(frames, run.seconds * RATE, name)

    def assert_bearer(self, backend, token, paths):
        seen = backend.requests()
        self.assertEqual(sorted({r["path"] for r in seen}), sorted(paths))
        for request in seen:
            # The header's value as sent; HTTP drops the space after an empty token.
            self.assertEqual(request["headers"]["Authorization"].rstrip(), f"Bearer {token}".rstrip(), request)

    def test_without_a_length_or_with_a_word_it_records_8_seconds_and_sends_its_token(self):
        self.speak("micsink", "안녕하세요. 오늘 회의를 시작하겠습니다.")
        plain = self.backend({"/transcribe": {"body": SEGMENT}})
        # The minutes fail with an answer that repeats the token it was sent.
        worded = self.backend({
            "/transcribe": {"body": SEGMENT},
            "/summarize": {"status": 500, "body": {"error": "토큰 tok-abc 거부"}},
        })
        # Both at once: each run takes its own process id and folder.
        first = self.start([], plain.url)
        second = self.start(["여덟", "tok-abc", "ignored"], worded.url)
        first.wait()
        second.wait()

        heard = "조각 0/1\n조각 1/1\n[00:00] 나: 안녕하세요\n"
        self.assertEqual((first.returncode, first.stderr), (0, ""))
        head, mic, system = self.recorded(first)
        self.assertEqual(first.stdout, f"{head}{heard}# 회의\n\n{self.folder(first)}\n")
        self.assert_bearer(plain, "", ["/glossary", "/transcribe", "/summarize"])

        self.assertEqual((second.returncode, second.stderr), (1, "요약: 토큰 *** 거부\n"))
        head2, mic2, system2 = self.recorded(second)
        self.assertEqual(second.stdout, head2 + heard)
        self.assert_bearer(worded, "tok-abc", ["/glossary", "/transcribe", "/summarize"])

        for run, counts in ((first, (mic, system)), (second, (mic2, system2))):
            self.assertGreaterEqual(run.seconds, 8)
            self.assertEqual(sorted(os.listdir(self.folder(run))), ["mic.wav", "system.wav"])
            self.assert_recorded(run, 8, counts)

    def test_3_seconds_with_a_token_and_a_401_stops_at_transcription(self):
        self.speak("micsink", "안녕하세요. 오늘 회의를 시작하겠습니다.")
        self.speak("spk", "네, 다음 주 일정을 확인해 주세요.")
        backend = self.backend({"/transcribe": {"status": 401, "body": {"error": "TOKEN expired"}}})
        run = self.start(["3", "TOKEN"], backend.url).wait()

        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, f"받아쓰기: 00:00 조각 받아쓰기: {SIGNED_OUT}\n")
        head, mic, system = self.recorded(run)
        # One chunk per source at most; the microphone's may fall short of a
        # second, as the server drops what it still buffers at stop.
        self.assertIn(run.stdout, (head + "조각 0/1\n", head + "조각 0/2\n"))
        self.assertGreaterEqual(run.seconds, 3)
        self.assert_recorded(run, 3, (mic, system))
        self.assertNotIn("TOKEN", run.stdout + run.stderr)
        self.assert_bearer(backend, "TOKEN", ["/glossary", "/transcribe"])
        self.assertEqual(len(backend.requests("/glossary")), 1)

    def test_silence_gives_no_chunk_and_an_unavailable_glossary_is_no_failure(self):
        answering = self.backend({"/glossary": {"status": 503, "body": "down"}})
        with_backend = self.start(["2", "tok"], answering.url)
        unreachable = self.start(["+2"], closed_port_url(self))
        for run in (with_backend.wait(), unreachable.wait()):
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            head, mic, system = self.recorded(run)
            self.assertEqual(run.stdout, f"{head}조각 0/0\n\n{self.folder(run)}\n")
            self.assert_recorded(run, 2, (mic, system))
        self.assert_bearer(answering, "tok", ["/glossary"])

    def test_requests_name_the_version_of_the_copy_that_sends_them(self):
        for app, version in ((APP, VERSION), (NEXT_APP, NEXT_VERSION)):
            with self.subTest(version=version):
                backend = self.backend()
                run = self.start(["1", "tok"], backend.url, app=app).wait()
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertTrue(backend.requests("/glossary"))
                self.assertEqual({r["headers"].get("User-Agent") for r in backend.requests()}, {f"Corvalen/{version}"})

    def test_the_demo_backend_answers_every_step(self):
        self.speak("micsink", "안녕하세요. 오늘 회의를 시작하겠습니다.")
        self.speak("spk", "네, 다음 주 일정을 확인해 주세요.")
        demo = self.backend(demo=True)
        run = self.start(["4"], demo.url).wait()

        self.assertEqual((run.returncode, run.stderr), (0, ""))
        _, mic, system = self.recorded(run)
        self.assert_recorded(run, 4, (mic, system))
        lines = run.stdout.split("\n")
        self.assertEqual(lines[2:5], ["조각 0/2", "조각 1/2", "조각 2/2"])
        # The uploads race, so either recording may get either canned speaker.
        transcript = [re.match(r"^\[(\d\d:\d\d)\] (나|상대): (.*)$", line).groups() for line in lines[5:9]]
        self.assertEqual([(clock, text) for clock, _, text in transcript], [
            ("00:00", "(데모) 오늘 회의를 시작하겠습니다."),
            ("00:03", "(데모) 네, 겨울 캠프 일정부터 볼까요?"),
            ("00:06", "(데모) 포스터 시안은 수요일까지 준비할게요."),
            ("00:09", "(데모) 인쇄소 견적도 같이 비교해 주세요."),
        ])
        speakers = [speaker for _, speaker, _ in transcript]
        self.assertEqual(speakers[0], speakers[2])
        self.assertEqual(speakers[1], speakers[3])
        self.assertNotEqual(speakers[0], speakers[1])
        self.assertEqual(lines[9], "# 데모 회의")
        self.assertIn("## 할 일", lines)
        self.assertEqual(lines[-2:], [self.folder(run), ""])
        # Each step reached the backend: the glossary once, each chunk once, the minutes once.
        self.assertEqual([len(demo.requests(path)) for path in ("/glossary", "/transcribe", "/summarize")], [1, 2, 1])
        summary = json.loads(demo.requests("/summarize")[0]["body"])
        self.assertEqual(summary["glossary"], "벨마퀸트\n겨울 캠프\n포스터 시안")

    def test_without_an_audio_server_it_stops_before_recording(self):
        nothing = "unix:" + os.path.join(self.root, "no-such-socket")
        run = self.start(["1", "TOKEN"], closed_port_url(self), pulse_server=nothing).wait()
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertRegex(run.stderr, r"^녹음 시작: 마이크 녹음 안 됨: .+ · 시스템 소리 녹음 안 됨: .+\n$")
        self.assertNotIn("TOKEN", run.stderr)

if __name__ == "__main__":
    unittest.main()

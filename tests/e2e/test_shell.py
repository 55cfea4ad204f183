"""End-to-end tests of the shell: the real app under Xvfb, driven through its
page by WebKitWebDriver. Run inside tools/test-env (X display, D-Bus session,
PulseAudio); each test gives the app a HOME of its own."""

import http.server
import json
import os
import signal
import subprocess
import threading
import time
import unittest
import wave

import harness
import wav_files

VERSION = os.environ.get("CORVALEN_VERSION", "")

# A meeting record as the page receives it: meta.json's members in their
# order, then the facts the page acts on.
META_MEMBERS = ["id", "title", "started", "seconds", "status", "stage", "error", "warnings", "step", "signed_out"]
STATUS_IDLE = '{"recording":false,"seconds":0,"mic":0,"sys":0,"mic_ok":false,"sys_ok":false,"mic_silent":false,"write_error":""}'


def on_page(meta, step, signed_out=False):
    """`meta` as the page receives it."""
    return dict(meta, step=step, signed_out=signed_out)


def meta_text(id, status, stage="", error="", seconds=754, warnings=(), title="주간 회의", started=None):
    record = {
        "id": id,
        "title": title,
        "started": started or id[:10] + "T" + id[11:13] + ":" + id[13:15] + ":00+09:00",
        "seconds": seconds,
        "status": status,
        "stage": stage,
        "error": error,
        "warnings": list(warnings),
    }
    return record


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.home = harness.TempHome()
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.remove()

    def put(self, id, name, data):
        folder = os.path.join(self.home.meetings, id)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data if isinstance(data, bytes) else data.encode())

    def read(self, id, name):
        with open(os.path.join(self.home.meetings, id, name), "rb") as file:
            return file.read()

    def put_meta(self, record, layout=None):
        text = layout if layout is not None else json.dumps(record, ensure_ascii=False, indent=2)
        self.put(record["id"], "meta.json", text)

    def start(self, args=("--automation",)):
        self.app = harness.App(self.home, args)
        return self.app

    def assert_ok(self, answer, expected_json):
        self.assertEqual(answer, ("ok", expected_json))

    def assert_error(self, answer, text):
        self.assertEqual(answer, ("error", text))

    def test_start_up_repair_then_every_command_from_the_page(self):
        processing = meta_text("2024-05-02 0900 주간", "processing", stage="받아쓰는 중", warnings=["상대 소리 없음"])
        recording = meta_text("2024-05-03 1000 끊김", "recording", seconds=0)
        done = meta_text("2024-05-01 0800 끝", "done", seconds=61)
        failed = meta_text("2024-04-30 0700 실패", "error", stage="받아쓰기 실패", error="로그인 필요", seconds=5)
        self.put_meta(processing)
        self.put_meta(recording)
        # Finished meetings in layouts the app would never write: any rewrite shows.
        done_bytes = compact(done)
        failed_bytes = json.dumps(failed, ensure_ascii=True, indent=4) + "\n"
        self.put_meta(done, done_bytes)
        self.put_meta(failed, failed_bytes)
        self.put(done["id"], "회의록.md", "# 회의록\n- [x] 끝냄\n")
        self.put(done["id"], "받아쓰기.txt", "[00:01] 나: 안녕하세요\n")
        # The crashed recording: header last updated at 100 samples, 16001.5 samples on disk.
        self.put(recording["id"], "mic.wav", wav_files.header(2 * 100) + b"\x01\x02" * 16001 + b"\x03")
        self.put(recording["id"], "system.wav", wav_files.header(0) + b"\x00\x00" * 800)
        stale_wav = wav_files.header(0) + b"\x05\x06" * 50
        self.put(processing["id"], "mic.wav", stale_wav)

        app = self.start()

        repaired = dict(processing, status="error", stage="정리 안 됨", error="앱이 중간에 꺼졌습니다")
        # Its length comes from the longer file: 16001 samples are one whole second.
        crashed = dict(recording, seconds=1, status="error", stage="정리 안 됨", error="앱이 중간에 꺼졌습니다")
        self.assert_ok(
            app.invoke("list_meetings"),
            compact(
                [
                    on_page(crashed, "interrupted"),
                    on_page(repaired, "interrupted"),
                    on_page(done, ""),
                    on_page(failed, "transcription_failed"),
                ]
            ),
        )
        self.assertEqual(self.read(done["id"], "meta.json"), done_bytes.encode())
        self.assertEqual(self.read(failed["id"], "meta.json"), failed_bytes.encode())
        self.assertEqual(self.read(processing["id"], "mic.wav"), stale_wav)
        for name, frames in (("mic.wav", 16001), ("system.wav", 800)):
            with wave.open(os.path.join(self.home.meetings, recording["id"], name)) as audio:
                self.assertEqual(audio.getnframes(), frames, name)
                self.assertEqual(len(audio.readframes(frames + 10)), 2 * frames, name)

        # Meetings.
        self.assert_ok(
            app.invoke("read_meeting", {"id": done["id"]}),
            compact(
                {
                    "meta": on_page(done, ""),
                    "summary": "# 회의록\n- [x] 끝냄\n",
                    "transcript": "[00:01] 나: 안녕하세요\n",
                    "has_audio": False,
                    "lines": [
                        {"time": "00:01", "speaker": "mic", "text": "안녕하세요"},
                        {"time": "", "speaker": "", "text": ""},
                    ],
                }
            ),
        )
        self.assert_ok(
            app.invoke("read_meeting", {"id": processing["id"], "ignored": True}),
            compact({"meta": on_page(repaired, "interrupted"), "summary": "", "transcript": "", "has_audio": True, "lines": []}),
        )
        self.assert_error(app.invoke("read_meeting", {"id": "2024-01-01 0000 없음"}), "없는 회의")
        # The product built with the placeholder settings: no sign-in page to send anyone to.
        self.assert_ok(app.invoke("signin_setup"), '{"configured":false}')
        self.assert_error(app.invoke("login"), "로그인 설정이 없는 빌드")
        app.wait_for('document.getElementById("login").getAttribute("aria-disabled") === "true"',
                     what="the sign-in button marked unavailable")
        self.assertEqual(
            app.text("#login-msg"),
            "로그인 설정이 없는 빌드. 서버 주소와 클라이언트 ID를 넣어 빌드하거나 ./dev demo로 실행.",
        )
        self.assert_error(app.invoke("read_meeting", {"id": "../.."}), "없는 회의")
        self.assert_error(
            app.invoke("read_meeting", {}), "invalid args `id` for command `read_meeting`: missing required key `id`"
        )
        self.assert_error(
            app.invoke("read_meeting", None), "invalid args `id` for command `read_meeting`: missing required key `id`"
        )
        self.assert_error(
            app.invoke("read_meeting", {"id": 7}),
            "invalid args `id` for command `read_meeting`: expected a string, got a number",
        )
        self.assert_ok(app.invoke("rename_meeting", {"id": done["id"], "title": " 새: 이름 "}), "null")
        self.assertEqual(json.loads(self.read(done["id"], "meta.json"))["title"], "새 이름")
        self.assert_error(app.invoke("rename_meeting", {"id": "2024-01-01 0000 없음", "title": "x"}), "없는 회의")
        self.assert_error(
            app.invoke("rename_meeting", {"id": done["id"]}),
            "invalid args `title` for command `rename_meeting`: missing required key `title`",
        )
        self.assert_error(app.invoke("reveal", {"id": "2024-01-01 0000 없음"}), "meta.json: No such file or directory")
        os.makedirs(os.path.join(self.home.meetings, "빈 폴더"))
        self.assert_error(app.invoke("reveal", {"id": "빈 폴더"}), "meta.json: No such file or directory")
        self.assert_error(app.invoke("reprocess", {"id": "2024-01-01 0000 없음"}), "없는 회의")

        # Glossary, kept in settings.json across calls.
        self.assert_ok(app.invoke("get_glossary"), '""')
        self.assert_ok(app.invoke("set_glossary", {"glossary": "  회의록, 받아쓰기 \n"}), "null")
        self.assert_ok(app.invoke("get_glossary"), '"회의록, 받아쓰기"')
        self.assert_error(
            app.invoke("set_glossary", {"glossary": None}),
            "invalid args `glossary` for command `set_glossary`: expected a string, got null",
        )

        # Recording state, the shell's own texts and the version.
        self.assert_ok(app.invoke("status"), STATUS_IDLE)
        self.assert_error(app.invoke("stop_recording"), "녹음 중이 아님")
        self.assert_error(app.invoke("get_meetings"), "unknown command `get_meetings`")
        self.assertEqual(app.script("import('./bridge.js').then((b) => b.version()).then(done)"), VERSION)

    def test_close_is_refused_while_recording_and_events_reach_every_listener(self):
        app = self.start()
        app.listen("close-blocked")
        app.listen("meeting")
        window = app.window()
        self.assertIsNotNone(window)

        state, meta = app.invoke("start_recording", {"title": " 닫기: 시험 "})
        self.assertEqual(state, "ok", meta)
        meta = json.loads(meta)
        self.assertEqual(list(meta), META_MEMBERS)
        self.assertEqual((meta["title"], meta["status"], meta["seconds"]), ("닫기 시험", "recording", 0))
        self.assert_error(app.invoke("start_recording", {"title": ""}), "이미 녹음 중")
        status = json.loads(app.invoke("status")[1])
        self.assertEqual(list(status), ["recording", "seconds", "mic", "sys", "mic_ok", "sys_ok", "mic_silent", "write_error"])
        self.assertEqual((status["recording"], status["mic_ok"], status["sys_ok"]), (True, True, True))

        harness.request_close(window)
        self.assertEqual(app.wait_seen("close-blocked", 1, listener=0), ["null"])
        self.assertEqual(app.wait_seen("close-blocked", 1, listener=1), ["null"])
        self.assertEqual(app.window(), window)
        self.assertEqual(json.loads(app.invoke("status")[1])["recording"], True)
        self.assertIn("녹음 중에는 닫을 수 없음. 먼저 녹음 끝.", app.script("done(document.body.innerText)"))

        state, stopped = app.invoke("stop_recording")
        self.assertEqual(state, "ok", stopped)
        stopped = json.loads(stopped)
        self.assertEqual(list(stopped), META_MEMBERS)
        self.assertEqual((stopped["id"], stopped["status"]), (meta["id"], "processing"))
        self.assertIsInstance(stopped["warnings"], list)
        # The processing run (no backend here) reports from its own thread.
        for listener in (0, 1):
            seen = app.wait_seen("meeting", 1, listener=listener)
            self.assertTrue(seen, "no meeting event")
            self.assertEqual(json.loads(seen[0])["id"], meta["id"])

        harness.request_close(window)
        self.assertTrue(app.wait_app_exit(), "the app did not end after an idle close")
        self.assertIsNone(harness.find_window(app.pid))

    def test_a_page_whose_process_dies_comes_back_and_the_recording_goes_on(self):
        self.app = app = harness.AttachedApp(self.home)
        state, meta = app.invoke("start_recording", {"title": "튕김"})
        self.assertEqual(state, "ok", meta)
        folder = os.path.join(self.home.meetings, json.loads(meta)["id"])
        app.script("window.__before_crash = true; done(null);")
        crashed = app.web_process()
        self.assertIsNotNone(crashed)

        os.kill(crashed, signal.SIGKILL)

        # The driver gives up the session of a crashed page; the app goes on.
        # A fresh page: a new process, the old page's marks gone, its own
        # script running (the version line), and the core still recording.
        def fresh_page():
            time.sleep(0.2)  # between attempts: each starts a driver
            try:
                app.reconnect()
                return app.script(
                    "done([window.__before_crash === undefined, document.getElementById('ver').textContent])"
                ) == [True, f"Corvalen {VERSION}"]
            except harness.WebDriverError:
                return False
        harness.eventually(fresh_page, 60, f"a fresh page showing Corvalen {VERSION}")
        self.assertNotIn(app.web_process(), (None, crashed))
        status = json.loads(app.invoke("status")[1])
        self.assertEqual((status["recording"], status["mic_ok"], status["sys_ok"]), (True, True, True))

        sizes = lambda: [os.path.getsize(os.path.join(folder, name)) for name in ("mic.wav", "system.wav")]
        before = sizes()
        harness.eventually(lambda: all(now > then for now, then in zip(sizes(), before)), 30,
                           f"both recordings to grow from {before}")

        state, stopped = app.invoke("stop_recording")
        self.assertEqual(state, "ok", stopped)
        self.assertEqual(json.loads(stopped)["status"], "processing")

    def test_page_reaches_no_network(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"reached")

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_address[1]}"

        app = self.start()
        outcome = app.script(
            """
            const url = arguments[0];
            const fetched = fetch(url + "/fetch").then(() => "reached", () => "blocked");
            const image = new Promise((resolve) => {
              const img = new Image();
              img.onload = () => resolve("reached");
              img.onerror = () => resolve("blocked");
              img.src = url + "/image.png";
            });
            const own = fetch("./index.html").then((r) => r.headers.get("Content-Security-Policy"), (e) => "failed: " + e.message);
            const styled = getComputedStyle(document.body).fontFamily;
            Promise.all([fetched, image, own, styled]).then(done);
            """,
            url,
        )
        self.assertEqual(outcome[:2], ["blocked", "blocked"])
        self.assertIn("default-src 'self'", outcome[2])
        self.assertIn("connect-src 'self'", outcome[2])
        # The packaged style sheet itself is served and applied under that policy.
        self.assertIn('"Noto Sans CJK KR"', outcome[3])
        self.assertEqual(hits, [])

    def test_selftest_only_as_the_single_first_argument(self):
        processing = meta_text("2024-05-02 0900 주간", "processing", stage="받아쓰는 중")
        self.put_meta(processing)
        before = self.read(processing["id"], "meta.json")

        # Without a display the window path would fail with "Corvalen 실행 실패";
        # without an audio server the self-test ends at its first step.
        env = self.home.env()
        env.pop("DISPLAY", None)
        env["PULSE_SERVER"] = "unix:" + os.path.join(self.home.root, "no-such-socket")
        env["TMPDIR"] = self.home.root
        run = subprocess.run([harness.APP, "--selftest", "0"], env=env, capture_output=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertRegex(run.stderr.decode(), "^녹음 시작: 마이크 녹음 안 됨: ")
        self.assertEqual(self.read(processing["id"], "meta.json"), before)


        app = self.start(args=("--automation", "--selftest"))
        self.assertIsNotNone(app.window())
        self.assertEqual(json.loads(self.read(processing["id"], "meta.json"))["status"], "error")

        # The window path without a display, once no copy runs (a running one
        # would be shown instead): the fatal start failure.
        app.close()
        self.app = None
        run = subprocess.run([harness.APP, "--x", "--selftest"], env=env, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.decode(), "Corvalen 실행 실패: cannot open display: \n")


if __name__ == "__main__":
    unittest.main()

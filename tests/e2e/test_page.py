"""End-to-end tests of the main window's page: the real app under Xvfb,
driven through WebKitWebDriver as a user drives it, with the test audio
server, the backend stand-in and fixture meetings in a temporary HOME. Run
inside tools/test-env."""

import contextlib
import json
import os
import subprocess
import time
import unittest
import urllib.parse

import harness
from page_support import MINUTES, SCREENSHOTS, TEST_APP, TRANSCRIPT, PageCase, meta, play_tone


# Page code that puts a stand-in before the core's commands: it defines
# `handler` (whose postMessage the stand-in replaces) and `post` (the real
# call). The handler is held, or the stand-in goes with a collected wrapper.
STUB_CORE = """
const handler = window.webkit.messageHandlers.invoke;
const post = handler.postMessage.bind(handler);
window.__invokeHandler = handler;
"""

# A to-do's box as the page draws it, named by its state.
BOX_DONE = '<span class="box" role="img" aria-label="완료"></span>'
BOX_OPEN = '<span class="box" role="img" aria-label="할 일"></span>'


class PageTest(PageCase):
    def play(self, seconds, sink=None):
        """Plays a tone into the speakers or into `sink`; returns the player."""
        return play_tone(self.home, seconds, sink, self.addCleanup)

    def wait_in_file(self, path, needle, timeout=20):
        def found():
            with open(path) as file:
                return needle in file.read()
        return harness.eventually(found, timeout, f"{needle!r} in {path}")

    def clipboard(self):
        return harness.clipboard(self.home)

    def text(self, css):
        return self.app.text(css)

    def html(self, css):
        return self.app.script("done(document.querySelector(arguments[0])?.innerHTML ?? null)", css)

    def record_button(self):
        """What the recording bar shows: label, tooltip, title input locked, bar class."""
        return self.app.script(
            "const rec = document.getElementById('rec');"
            "done([rec.getAttribute('aria-label'), rec.title, document.getElementById('title').disabled,"
            " document.getElementById('rec-bar').className]);"
        )

    def list_items(self):
        return self.app.script(
            "done([...document.querySelectorAll('#list .item')].map((b) => [b.dataset.id, b.className,"
            " b.querySelector('.t').textContent, b.querySelector('.s').textContent]))"
        )

    def record_states(self):
        """Keeps every text the reading pane's state box shows, with its fill."""
        self.app.script(
            """
            window.__states = [];
            const note = () => {
              const box = document.querySelector('#detail .state');
              const text = box ? box.querySelector('p').textContent + ' | ' + (box.querySelector('.fill')?.style.width ?? '') : '';
              if (window.__states[window.__states.length - 1] !== text) window.__states.push(text);
            };
            new MutationObserver(note).observe(document.getElementById('detail'), {childList: true, subtree: true});
            done(null);
            """
        )

    # --- tests

    def test_a_whole_meeting_through_the_page(self):
        self.sign_in()
        said = [{"start": 0.5, "end": 2.0, "text": "안녕하세요 오늘 회의 시작합니다"}]
        answered = [{"start": 1.0, "end": 3.0, "text": "네 반갑습니다"}]
        url, log = self.backend({
            "/transcribe": [{"delay_ms": 1500, "body": {"segments": said}},
                            {"delay_ms": 1500, "body": {"segments": answered}}],
            "/summarize": {"delay_ms": 1000, "body": {"markdown": "# 주간 회의\n## 할 일\n- [ ] 자료 **정리**\n- [x] 녹음 확인\n"}},
        })
        app = self.start(app=TEST_APP, env={"CORVALEN_TEST_BACKEND_URL": url})

        app.type_text("#title", "주간 회의")
        app.click("#rec")
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="recording")
        self.assertEqual(self.record_button(), ["녹음 끝", "녹음 끝", True, "live"])
        self.play(6, "micsink")
        self.play(6)
        # Both meters move and the clock runs while sound plays into both sources.
        peaks = app.script(
            """
            const seen = {mic: 0, sys: 0};
            const width = (id) => parseInt(document.getElementById(id).style.width) || 0;
            const timer = setInterval(() => {
              seen.mic = Math.max(seen.mic, width('m-mic'));
              seen.sys = Math.max(seen.sys, width('m-sys'));
              if (seen.mic > 0 && seen.sys > 0 && document.getElementById('clock').textContent >= '00:03') {
                clearInterval(timer);
                done(seen);
              }
            }, 20);
            """
        )
        self.assertGreater(peaks["mic"], 50)
        self.assertGreater(peaks["sys"], 50)
        self.assertEqual(app.script("done(document.querySelectorAll('.meter.off').length)"), 0)

        self.record_states()
        app.click("#rec")
        app.wait_for("!document.getElementById('rec').classList.contains('on')", what="stopped")
        self.assertEqual(self.record_button(), ["녹음 시작", "녹음 시작", False, ""])
        self.assertEqual((self.text("#clock"), app.script("done(document.getElementById('title').value)")), ("00:00", ""))
        self.assertTrue(app.script("done(document.getElementById('rec-msg').hidden)"))
        # Live progress, then the minutes with a title the user typed.
        app.wait_for("document.querySelector('#detail .md h1')?.textContent === '주간 회의'", what="minutes")
        states = app.script("done(window.__states)")
        # Progress is emitted in chunk order and the stage moves on at once
        # after the last chunk, so which of 1/2 and 2/2 get drawn is up to
        # timing; the count while waiting and the full bar while summarizing
        # are certain, and the states only move forward.
        self.assertIn("받아쓰는 중 · 0/2 | 0%", states)
        self.assertIn("회의록 정리 중 · 2/2 | 100%", states)
        order = ["정리 중 | 0%", "받아쓰는 중 | 0%", "받아쓰는 중 · 0/2 | 0%", "받아쓰는 중 · 1/2 | 50%", "받아쓰는 중 · 2/2 | 100%",
                 "회의록 정리 중 · 2/2 | 100%", ""]
        self.assertEqual(states, sorted(states, key=order.index))
        items = self.list_items()
        self.assertEqual(len(items), 1)
        self.assertEqual(items[0][1:3], ["item sel", "주간 회의"])
        self.assertRegex(items[0][3], r"^\d+월 \d+일 \d\d:\d\d · 1분 미만 $")
        self.assertEqual(self.html("#detail .md"),
                         '<h1>주간 회의</h1><h2>할 일</h2><ul><li class="todo">' + BOX_OPEN + '자료 <b>정리</b></li>'
                         '<li class="todo done">' + BOX_DONE + '녹음 확인</li></ul>')
        transcript = self.text("#detail .tr")
        self.assertRegex(transcript, r"\[?\d\d:\d\d\]?  (나|상대)  안녕하세요 오늘 회의 시작합니다")
        self.assertRegex(transcript, r"(나|상대)  네 반갑습니다")

        # Copy gives the raw Markdown, with a check mark for a moment.
        app.click("[data-pane=summary] [data-act=copy]")
        app.wait_for("document.querySelector('[data-pane=summary] [data-act=copy]').classList.contains('ok')")
        self.assertEqual(self.clipboard(), "# 주간 회의\n## 할 일\n- [ ] 자료 **정리**\n- [x] 녹음 확인\n")
        app.wait_for("!document.querySelector('[data-pane=summary] [data-act=copy]').classList.contains('ok')",
                     what="the copy icon back")

        # Reprocess runs the pipeline again.
        self.record_states()
        app.click("[data-pane=summary] [data-act=redo]")
        # The minutes would be replaced: the page asks first.
        app.wait_for("document.querySelector('[role=alertdialog]')?.textContent.startsWith('회의록을 새로 만들까요?')",
                     what="the question")
        app.click("[data-answer=yes]")
        app.wait_for("window.__states.length > 1 && window.__states[window.__states.length - 1] === ''",
                     what="the second run")
        self.assertIn("회의록 정리 중 · 2/2 | 100%", app.script("done(window.__states)"))
        self.assertEqual(len(self.requests(log, "/summarize")), 2)

        # Reveal asks the file manager to show the meeting's meta.json.
        seen_on_bus = os.path.join(self.home.root, "bus.txt")
        with open(seen_on_bus, "w") as out:
            monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='org.freedesktop.FileManager1'"], env=self.home.env(),
                                       stdout=out)
        self.addCleanup(monitor.wait, 10)
        self.addCleanup(monitor.terminate)
        # Monitoring has begun when the monitor gives up its own name.
        self.assertTrue(self.wait_in_file(seen_on_bus, "NameLost"), "dbus-monitor did not start")
        app.click("[data-pane=summary] [data-act=folder]")
        path = os.path.realpath(os.path.join(self.home.meetings, items[0][0], "meta.json"))
        self.assertTrue(self.wait_in_file(seen_on_bus, f'string "file://{urllib.parse.quote(path)}"'))

    def test_a_reloaded_page_adopts_the_recording_and_stops_it(self):
        self.sign_in()  # signed out, the sign-in overlay would cover the window
        app = self.start()
        app.type_text("#title", "다시 읽기")
        app.click("#rec")
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="recording")
        app.reload()
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="the adopted recording")
        self.assertEqual(self.record_button(), ["녹음 끝", "녹음 끝", True, "live"])
        app.wait_for("document.querySelector('#detail .state') !== null", what="the recording's state box")
        listed = self.list_items()[0]
        self.assertEqual((listed[2], listed[3][-4:], self.text("#detail .state")), ("다시 읽기", "녹음 중", "녹음 중"))
        app.wait_for("document.getElementById('clock').textContent >= '00:02'", what="the clock running")

        app.click("#rec")
        app.wait_for("!document.getElementById('rec').classList.contains('on')", what="stopped")
        self.assertEqual(self.text("#clock"), "00:00")
        self.assertEqual(self.record_button(), ["녹음 시작", "녹음 시작", False, ""])
        app.wait_for("document.querySelector('#list .item .t')?.textContent === '다시 읽기'", what="the listed meeting")
        self.assertEqual(app.invoke("status")[1].split(",")[0], '{"recording":false')

        # Idle: neither status calls nor status events (the core sends them
        # while it records, up to ten a second); the meters rest at zero.
        calls = app.script(
            STUB_CORE + """
            let statusCalls = 0;
            handler.postMessage = (message) => { if (message.command === 'status') statusCalls++; return post(message); };
            const deliver = window.__corvalen_event;
            window.__corvalen_event = (name, payload) => {
              if (name === 'status') statusCalls++;
              deliver(name, payload);
            };
            setTimeout(() => done([statusCalls, document.getElementById('m-mic').style.width,
                                   document.getElementById('m-sys').style.width]), 3000);
            """
        )
        self.assertEqual(calls, [0, "0px", "0px"])

    def test_a_second_start_shows_the_running_window_and_the_recording_goes_on(self):
        self.sign_in()
        said = [{"start": 0.5, "end": 2.0, "text": "안녕하세요"}]
        url, log = self.backend({"/transcribe": {"body": {"segments": said}},
                                 "/summarize": {"body": {"markdown": "# 두 번 켠 회의\n"}}})
        env = {"CORVALEN_TEST_BACKEND_URL": url}
        # Group-writable by default: the app's files must still be its user's alone.
        old_umask = os.umask(0o002)
        self.addCleanup(os.umask, old_umask)
        app = self.start(app=TEST_APP, env=env)
        app.type_text("#title", "두 번 켠 회의")
        app.click("#rec")
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="recording")
        self.play(8, "micsink")
        self.play(8)
        (id,) = os.listdir(self.home.meetings)
        folder = os.path.join(self.home.meetings, id)
        wavs = [os.path.join(folder, name) for name in ("mic.wav", "system.wav")]
        app.wait_for("document.getElementById('clock').textContent >= '00:02'", what="the clock running")

        # The keyboard focus is elsewhere, as when another program is in front.
        if not harness.WAYLAND:
            root = harness.focus_root()
            self.assertEqual(harness.input_focus(), root)
        started = time.monotonic()
        second = subprocess.run([TEST_APP], env={**self.home.env(), **env}, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual((second.returncode, second.stderr), (0, ""), second)
        self.assertLess(time.monotonic() - started, 30)

        # The running copy's window came to the front; nothing was repaired
        # and the recording goes on into the same files. (The Wayland test
        # compositor, weston 10, has no activation protocol, through which
        # alone a Wayland program may take the focus: there the second start
        # must only leave the one window.)
        if harness.WAYLAND:
            self.assertEqual(self.home.compositor.toplevels(), [(app.pid, "Corvalen")])
        else:
            window = app.window()
            harness.eventually(lambda: harness.input_focus() == window, 20, f"the input focus on {window}")
        with open(os.path.join(folder, "meta.json")) as file:
            record = json.load(file)
        self.assertEqual((record["status"], record["error"]), ("recording", ""))
        self.assertEqual(os.listdir(self.home.meetings), [id])
        sizes = [os.path.getsize(path) for path in wavs]
        harness.eventually(lambda: all(os.path.getsize(path) > size for path, size in zip(wavs, sizes)), 20,
                           f"both recordings to grow from {sizes}", every=0.1)
        self.assertEqual(self.record_button(), ["녹음 끝", "녹음 끝", True, "live"])
        recorded_before = time.monotonic() - started
        # Both tracks hold over a second of sound (the shortest piece sent):
        # the test server's sources deliver their first second or so late.
        with contextlib.suppress(AssertionError):  # the stop's outcome below tells what was recorded
            harness.eventually(lambda: min(os.path.getsize(path) for path in wavs) >= 44 + 48000, 30,
                               "over a second in both recordings", every=0.1)

        # The stop processes the whole recording: the files reached their end
        # and both went to the backend.
        app.click("#rec")
        app.wait_for("document.querySelector('#detail .md h1')?.textContent === '두 번 켠 회의'", what="minutes",
                     timeout=60)
        with open(os.path.join(folder, "meta.json")) as file:
            record = json.load(file)
        self.assertEqual(record["status"], "done")
        self.assertGreaterEqual(record["seconds"], 2 + int(recorded_before))
        self.assertGreaterEqual(len(self.requests(log, "/transcribe")), 2)
        for path, size in zip(wavs, sizes):
            with open(path, "rb") as file:
                header = file.read(44)
            self.assertEqual(int.from_bytes(header[40:44], "little"), os.path.getsize(path) - 44)
            self.assertGreater(os.path.getsize(path), size)

        # Private to the user whatever the umask: the folders 0700, every file 0600.
        modes = {name: os.stat(os.path.join(folder, name)).st_mode & 0o7777 for name in os.listdir(folder)}
        self.assertEqual(modes, {name: 0o600 for name in ("meta.json", "mic.wav", "system.wav", "받아쓰기.txt",
                                                          "회의록.md")})
        for path in (self.home.meetings, folder):
            self.assertEqual(os.stat(path).st_mode & 0o7777, 0o700, path)
        log_file = os.path.join(self.home.home, ".local", "state", "org.velmarquint.corvalen", "Corvalen.log")
        if os.path.exists(log_file):
            self.assertEqual(os.stat(log_file).st_mode & 0o7777, 0o600)

    def test_pipes_devices_and_oversized_files_neither_block_the_start_nor_hide_the_others(self):
        self.sign_in()
        kept = meta("2024-05-03 1000 남는 회의", title="남는 회의")
        self.put_meeting(kept, transcript=TRANSCRIPT)
        folder = os.path.join(self.home.meetings, kept["id"])
        os.mkfifo(os.path.join(folder, "회의록.md"))
        os.mkfifo(os.path.join(folder, "mic.wav"))
        for id in ("2024-05-02 0900 파이프", "2024-05-02 0800 기기"):
            os.makedirs(os.path.join(self.home.meetings, id))
        os.mkfifo(os.path.join(self.home.meetings, "2024-05-02 0900 파이프", "meta.json"))
        os.symlink("/dev/zero", os.path.join(self.home.meetings, "2024-05-02 0800 기기", "meta.json"))
        self.put_meeting(meta("2024-05-02 0700 큰 기록", error="x" * (1 << 20)))
        app = self.start()
        app.wait_for("document.querySelectorAll('#list .item').length === 1", what="the one readable meeting")
        self.assertEqual([item[0] for item in self.list_items()], [kept["id"]])
        app.wait_for("document.querySelector('#detail') && document.getElementById('detail').textContent"
                     ".includes('시작하죠')", what="its transcript")

    def test_edge_cases_the_page_must_show(self):
        self.sign_in()  # signed out, the sign-in overlay would cover the window
        app = self.start()
        self.assertEqual(self.html("#list"), '<p class="muted">회의 없음</p>')
        self.assertEqual(self.text("#detail"), "녹음이 끝나면 여기에 회의록")
        # The logo the build rendered from its SVG is packaged at its size.
        self.assertEqual(app.script("const logo = new Image(); logo.onload = () => done([logo.naturalWidth,"
                                    " logo.naturalHeight]); logo.onerror = () => done('missing');"
                                    " logo.src = './velmarquint.png';"), [823, 332])

        done = meta("2024-05-03 1000 끝", title="", seconds=59)
        ninety = meta("2024-05-02 0900 주간", seconds=90, started="2024-05-02T00:05:00Z")
        counting = meta("2024-05-01 0800 받아쓰기", status="processing", stage="받아쓰는 중", seconds=600)
        summarizing = meta("2024-04-30 0700 정리", status="processing", stage="회의록 정리 중", seconds=600)
        failed = meta("2024-04-29 0600 실패", status="error", stage="받아쓰기 실패", error="서버 <점검>")
        self.put_meeting(done, MINUTES, TRANSCRIPT)
        self.put_meeting(ninety)
        self.put_meeting(counting, transcript="".join(f"[00:{i:02d}] 상대: 줄 {i}\n" for i in range(60)))
        self.put_meeting(summarizing)
        self.put_meeting(failed)
        app.reload()
        app.wait_for("document.querySelectorAll('#list .item').length === 5", what="the fixture list")
        app.wait_for("document.querySelector('#detail .md') !== null", what="the first meeting")
        items = self.list_items()
        self.assertEqual([item[2:] for item in items], [
            ["제목 없는 회의", "5월 3일 10:00 · 1분 미만 "],
            ["주간 회의", "5월 2일 09:05 · 2분 "],
            ["주간 회의", "5월 1일 08:00 · 10분 정리 중"],
            ["주간 회의", "4월 30일 07:00 · 10분 정리 중"],
            ["주간 회의", "4월 29일 06:00 · 13분 정리 실패"],
        ])
        self.assertEqual(items[0][1], "item sel")
        self.assertEqual(app.script("done([...document.querySelectorAll('#list .st')].map((s) => s.className))"),
                         ["st processing", "st processing", "st error"])

        # The renderers in place, escaped.
        self.assertEqual(self.html("#detail .md"),
                         "<h1>주간 회의 &lt;정리&gt;</h1><h2>결정</h2><ul><li class=\"todo done\">" + BOX_DONE + "배포 일정 확정</li>"
                         "<li>다음 주 <b>발표</b> 준비</li><li>[ ]</li></ul><p>#### 네 개는 문단</p>")
        self.assertEqual(self.html("#detail .tr").split("\n")[2], "[00:09] 철수: 끼어든 사람 &amp; 목소리")
        app.click("[data-pane=transcript] [data-act=copy]")
        app.wait_for("document.querySelector('[data-pane=transcript] [data-act=copy]').classList.contains('ok')")
        self.assertEqual(self.clipboard(), TRANSCRIPT)

        # Progress: 3 of 8 chunks; a scrolled transcript stays where it was.
        app.click(f"#list .item[data-id='{counting['id']}']")
        app.wait_for("document.querySelector('#detail')?.dataset.id === arguments[0]".replace("arguments[0]", json.dumps(counting["id"])))
        self.assertEqual(self.text("#detail .state p"), "받아쓰는 중")
        app.script("document.querySelector('[data-pane=transcript] .body').scrollTop = 200; done(null)")
        app.script("window.__corvalen_event('progress', {done: 3, id: arguments[0], total: 8}); done(null)", counting["id"])
        app.wait_for("document.querySelector('#detail .state p').textContent === '받아쓰는 중 · 3/8'", what="3/8")
        self.assertEqual(app.script("done([document.querySelector('#detail .state .fill').style.width,"
                                    " document.querySelector('[data-pane=transcript] .body').scrollTop])"), ["38%", 200])
        # Its scroll bar is the page's own, 10 px wide: WebKit's overlay bars
        # take no room, and fade for seconds after every load and scroll.
        self.assertEqual(app.script("const body = document.querySelector('[data-pane=transcript] .body');"
                                    " done(body.offsetWidth - body.clientWidth)"), 10)
        app.click(f"#list .item[data-id='{summarizing['id']}']")
        app.wait_for("document.querySelector('#detail .state p')?.textContent === '회의록 정리 중'", what="summarizing")
        self.assertEqual(app.script("done(document.querySelector('#detail .state .fill').style.width)"), "100%")
        app.click(f"#list .item[data-id='{failed['id']}']")
        app.wait_for("document.querySelector('#detail .err')?.textContent === '서버 <점검>'", what="the error")
        self.assertEqual(self.text("#detail .state p"), "받아쓰기 실패")

        # A stop with two warnings shows both and still reloads the list (the
        # core's answers to start and stop stand in for a failing recording).
        app.script(
            STUB_CORE + """
            const record = {id: arguments[0], title: "", started: "2024-05-03T10:00:00+09:00", seconds: 3,
                            status: "processing", stage: "", error: "", warnings: ["나 녹음 안 됨: 장치 없음", "파일 쓰기: 디스크 꽉 참"]};
            handler.postMessage = (message) =>
              message.command === 'start_recording' ? Promise.resolve(JSON.stringify({...record, status: 'recording'}))
              : message.command === 'stop_recording' ? Promise.resolve(JSON.stringify(record))
              : post(message);
            document.querySelector('#list .item').dataset.stale = 'yes';
            done(null);
            """,
            done["id"],
        )
        app.click("#rec")
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="recording")
        app.click("#rec")
        app.wait_for("!document.querySelector('#list .item').dataset.stale", what="the reloaded list")
        self.assertEqual(self.text("#rec-msg"), "나 녹음 안 됨: 장치 없음 · 파일 쓰기: 디스크 꽉 참")
        self.assertEqual(self.list_items()[0][1], "item sel")

        # A processing run that fails for want of a sign-in brings back the
        # sign-in: the record says so in `signed_out`, whatever its texts say.
        app.script(
            "window.__corvalen_event('meeting', {...arguments[0], status: 'error', stage: '받아쓰기 실패', "
            "error: '00:00 조각 받아쓰기: 다시 시도', step: 'transcription_failed', signed_out: true}); done(null)",
            counting,
        )
        app.wait_for("!document.getElementById('setup').hidden", what="the sign-in overlay")

    def test_during_a_recording_redo_acts_on_the_meeting_the_pane_shows(self):
        self.sign_in()
        url, log = self.backend({})  # any upload would be logged
        older = meta("2024-05-02 0900 지난", title="지난 회의")
        self.put_meeting(older, MINUTES, TRANSCRIPT)
        self.put_silence(older["id"])  # minutes, and recordings with nothing to hear
        app = self.start(app=TEST_APP, env={"CORVALEN_TEST_BACKEND_URL": url})
        app.wait_for("document.querySelector('#detail [data-act=redo]') !== null", what="the older meeting's tools")
        # The new meeting's pane is held back: the moment after the start
        # in which the pane still shows the older meeting.
        app.script(
            STUB_CORE + """
            window.__held = [];
            window.__hold = arguments[0];
            handler.postMessage = (message) =>
              message.command === 'read_meeting' && window.__hold && message.args.id !== window.__hold
                ? new Promise((resolve) => window.__held.push(() => resolve(post(message))))
                : post(message);
            done(null);
            """,
            older["id"],
        )
        app.type_text("#title", "지금 회의")
        app.click("#rec")
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="recording")
        # At once the recording heads the list, marked as the selection.
        app.wait_for("document.querySelector('#list .item .t')?.textContent === '지금 회의'", what="the listed recording")
        live = self.list_items()[0]
        self.assertEqual((live[1], live[3][-4:]), ("item sel", "녹음 중"))
        self.assertEqual(app.script("done(document.getElementById('detail').dataset.id)"), older["id"])

        app.click("[data-pane=summary] [data-act=redo]")
        app.wait_for("document.querySelector('[role=alertdialog]') !== null", what="the question")
        app.click("[data-answer=yes]")
        # The shown meeting was processed: without audio nothing is heard.
        older_meta = os.path.join(self.home.meetings, older["id"], "meta.json")
        self.assertTrue(self.wait_in_file(older_meta, "들린 말이 없습니다"), "the older meeting was not processed")
        self.assertEqual(self.requests(log, "/transcribe") + self.requests(log, "/summarize"), [], "something was uploaded")
        with open(os.path.join(self.home.meetings, live[0], "meta.json")) as file:
            self.assertEqual(json.load(file)["status"], "recording")
        self.assertTrue(json.loads(app.invoke("status")[1])["recording"])

        # The pane catches up with the selection: the recording, without redo.
        app.script("window.__hold = null; window.__held.forEach((answer) => answer()); done(null)")
        app.wait_for("document.querySelector('#detail .state p')?.textContent === '녹음 중'", what="the recording's pane")
        self.assertEqual(app.script("done([document.getElementById('detail').dataset.id,"
                                    " document.querySelectorAll('#detail [data-act=redo]').length])"), [live[0], 0])
        app.wait_for("document.getElementById('clock').textContent >= '00:02'", what="the clock running on")
        app.click("#rec")
        app.wait_for("!document.getElementById('rec').classList.contains('on')", what="stopped")

    def test_every_outcome_is_said_in_words_where_the_user_acted(self):
        self.sign_in()
        app = self.start()
        done = meta("2024-05-03 1000 끝", title="끝난 회의")
        bare = meta("2024-05-02 0900 빈", title="회의록 없는 회의")
        failed = meta("2024-05-01 0800 실패", status="error", title="조용한 회의", stage="받아쓰기 실패",
                      error="들린 말이 없습니다")
        self.put_meeting(done, MINUTES, TRANSCRIPT)
        self.put_meeting(bare)
        self.put_meeting(failed)
        app.reload()
        app.wait_for("document.querySelectorAll('#list .item').length === 3", what="the fixture list")
        # The core's refusals, as the core words them.
        app.script(
            STUB_CORE + """
            window.__asked = [];
            const refusals = {reveal: "No application is registered as handling this file",
                              reprocess: "이미 정리 중", install_update: "서명이 맞지 않음"};
            handler.postMessage = (message) => {
              window.__asked.push(message.command);
              return message.command in refusals ? Promise.reject(new Error(refusals[message.command])) : post(message);
            };
            done(null);
            """
        )
        shown = "document.getElementById('detail').dataset.id === arguments[0]"
        note = "document.querySelector('#detail .note')"
        for meeting, act, expected in [
            (done, "folder", "폴더를 열 수 없음: No application is registered as handling this file"),
            (bare, "redo", "다시 정리할 수 없음: 이미 정리 중"),
            (failed, "folder", "폴더를 열 수 없음: No application is registered as handling this file"),
        ]:
            with self.subTest(meeting=meeting["title"], act=act):
                app.click(f"#list .item[data-id='{meeting['id']}']")
                app.wait_for(shown.replace("arguments[0]", json.dumps(meeting["id"])), what="the meeting")
                app.click(f"[data-pane=summary] [data-act={act}]")
                app.wait_for(f"{note}?.textContent === {json.dumps(expected)} && !{note}.hidden", what=expected)
                app.wait_for(f"document.getElementById('live-assertive').textContent === {json.dumps(expected)}",
                             what="the announcement")

        # A failed meeting says what happened and what the user can do.
        self.assertEqual(app.script("done([...document.querySelectorAll('#detail .state p')].map((p) => p.textContent))"),
                         ["받아쓰기 실패", "들린 말이 없습니다", "녹음은 그대로 있음. 다시 정리를 누르면 처음부터 다시 정리함"])
        self.assertEqual(app.text("[data-pane=summary] .body"), "회의록 없음")

        # Redo over minutes asks first; "취소" asks nothing of the core.
        app.click(f"#list .item[data-id='{done['id']}']")
        app.wait_for(shown.replace("arguments[0]", json.dumps(done["id"])) + " && document.querySelector('#detail .md') !== null")
        app.script("window.__asked = []; done(null)")
        app.click("[data-pane=summary] [data-act=redo]")
        app.wait_for("document.querySelector('[role=alertdialog]') !== null", what="the question")
        self.assertEqual(app.text("[role=alertdialog] .question"), "회의록을 새로 만들까요?")
        self.assertEqual(app.script("done([...document.querySelectorAll('[data-answer]')].map((b) => b.textContent))"),
                         ["취소", "새로 만들기"])
        app.click("[data-answer=no]")
        app.wait_for("document.querySelector('[role=alertdialog]') === null", what="the question gone")
        self.assertEqual(app.script("done(window.__asked)"), [])

        # Copy confirms in words.
        app.click("[data-pane=summary] [data-act=copy]")
        app.wait_for("!document.getElementById('toast').hidden", what="the confirmation")
        self.assertEqual(app.text("#toast"), "회의록 복사함")

        # The update banner keeps its button and says why the install failed.
        app.script("window.__corvalen_event('update', '9.9.9'); done(null)")
        app.wait_for("!document.getElementById('update').hidden", what="the banner")
        app.click("#update-go")
        app.wait_for("!document.getElementById('update-msg').hidden", what="the install error")
        self.assertEqual([app.text("#update-go"), app.text("#update-msg")], ["설치", "서명이 맞지 않음"])

        # The close guard's message floats over the window: nothing moves,
        # and it goes away by itself.
        layout = "done(['rec-bar', 'list', 'detail'].map((id) => JSON.stringify(document.getElementById(id).getBoundingClientRect())))"
        before = app.script(layout)
        app.script("document.getElementById('toast').hidden = true;"
                   " window.__corvalen_event('close-blocked', null); done(null)")
        app.wait_for("!document.getElementById('toast').hidden", what="the close message")
        self.assertEqual(app.text("#toast"), "녹음 중에는 닫을 수 없음. 먼저 녹음 끝.")
        self.assertEqual(app.script(layout), before)
        app.wait_for("document.getElementById('toast').hidden", what="the message to go")

    def test_search_finds_meetings_marks_the_words_and_escape_restores_the_list(self):
        self.sign_in()
        weekly = meta("2024-05-03 1000 주간", title="주간 제품 회의")
        client = meta("2024-05-02 0900 고객", title="고객 미팅")
        other = meta("2024-05-01 0800 기타", title="점심 약속")
        filler = "".join(f"[00:{n:02}] 상대: 다른 이야기 {n}\n" for n in range(40))
        self.put_meeting(weekly, "## 결정\n- 다음 회의를 월요일에\n",
                         filler + "[01:05] 나: 예산은 Zoom으로 봅시다\n[01:09] 상대: 회의록은 제가 쓸게요")
        # Decomposed Hangul (NFD) still matches.
        self.put_meeting(client, "", "[00:01] 상대: 출시 \u1112\u116c\u110b\u1174 일정")
        self.put_meeting(other, "", "[00:01] 나: 나중에 봐요")
        app = self.start()
        app.wait_for("document.querySelectorAll('#list .item').length === 3", what="the whole list")

        # Ctrl+F reaches the field from anywhere.
        app.type_text("#title", "\ue009f\ue000")
        app.wait_for("document.activeElement.id === 'find'", what="the focused search field")
        app.type_text("#find", "회의")
        hits = "[...document.querySelectorAll('#list .item')].map((b) => [b.dataset.id, b.querySelector('.hit').innerHTML])"
        self.assertEqual(
            app.wait_for(f"document.querySelector('#list .hit') && {hits}", what="the hits"),
            [[weekly["id"], "다음 <mark>회의</mark>를 월요일에"], [client["id"], "출시 <mark>회의</mark> 일정"]],
        )
        app.wait_for("document.getElementById('find-count').textContent === '회의 2개 찾음'")

        # A second word narrows to the meetings holding both; Latin in any case.
        # The snippet stays at the first word.
        app.type_text("#find", " ZOOM")
        app.wait_for("document.querySelectorAll('#list .item').length === 1", what="one hit")
        self.assertEqual(self.html("#list .hit"), "다음 <mark>회의</mark>를 월요일에")

        # Opening the hit marks every match in both panes and scrolls to the first.
        app.click("#list .item")
        marks = "[...document.querySelectorAll('#detail mark')].map((m) => m.textContent)"
        self.assertEqual(app.wait_for(f"document.querySelector('#detail mark') && {marks}", what="the marks"),
                         ["회의", "Zoom", "회의"])
        app.wait_for("document.querySelector('#detail .tr').closest('.body').scrollTop > 0",
                     what="the transcript scrolled to its first mark")

        # Nothing found says so; Escape brings the whole list back, unmarked.
        app.type_text("#find", "없는말")
        app.wait_for("document.getElementById('find-count').textContent === '찾은 회의 없음'")
        self.assertEqual(self.text("#list"), "찾은 회의 없음")
        app.type_text("#find", "\ue00c")
        app.wait_for("document.querySelectorAll('#list .item').length === 3 && !document.querySelector('#list .hit')",
                     what="the whole list again")
        self.assertEqual(app.script("done(document.getElementById('find').value)"), "")
        app.wait_for("document.querySelector('#detail .tr') && !document.querySelector('#detail mark')",
                     what="the pane without marks")

    def test_screenshots_light_and_dark_wide_and_narrow(self):
        self.sign_in()  # signed out, the sign-in overlay would cover the window
        self.assertTrue(SCREENSHOTS, "CORVALEN_SCREENSHOT_DIR is not set")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        finished = meta("2024-05-03 1000 주간", title="주간 제품 회의", seconds=2710)
        running = meta("2024-05-02 0900 고객", status="processing", title="고객 인터뷰", stage="받아쓰는 중", seconds=1800)
        failed = meta("2024-05-01 0800 실패", status="error", title="", stage="받아쓰기 실패", error="서버 점검 중")
        # Under Xvfb, WebKit's compositing mode paints the window once and
        # never again; without it every update reaches the screen.
        plain = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
        for theme, env in (("light", plain), ("dark", {**plain, "GTK_THEME": "Adwaita:dark"})):
            app = self.start(env=env)
            # Written after the start-up repair, which would end the processing run.
            self.put_meeting(finished, MINUTES * 3, TRANSCRIPT * 8)
            self.put_meeting(running)
            self.put_meeting(failed)
            app.reload()
            app.wait_for("document.querySelector('#detail .md') !== null", what="the minutes")
            self.assertEqual(app.script("done(matchMedia('(prefers-color-scheme: dark)').matches)"), theme == "dark")
            app.screenshot(os.path.join(SCREENSHOTS, f"page-{theme}-wide.png"))

            app.set_window_size(600, 760)
            app.wait_for("window.innerWidth === 600", what="600 px")
            app.click(f"#list .item[data-id='{running['id']}']")
            app.script("window.__corvalen_event('progress', {done: 3, id: arguments[0], total: 8}); done(null)",
                       running["id"])
            app.wait_for("document.querySelector('#detail .state p')?.textContent === '받아쓰는 중 · 3/8'")
            # The narrow layout: the list above the reading pane, taking at most
            # about a third of the height, the settings gear still on screen, the page
            # no wider than the window.
            layout = app.script("""
                const box = (css) => document.querySelector(css).getBoundingClientRect();
                const side = box('.side'), detail = box('#detail'), gear = box('#open-settings');
                done({listAbove: side.bottom <= detail.top + 1, listShare: side.height / window.innerHeight,
                      detailWidth: detail.width,
                      gearShown: gear.width > 0 && gear.top >= 0 && gear.bottom <= window.innerHeight,
                      overflow: document.documentElement.scrollWidth - window.innerWidth,
                      stateMargin: box('#detail .state').left - detail.left});
            """)
            self.assertTrue(layout["listAbove"], layout)
            self.assertLessEqual(layout["listShare"], 0.35, layout)
            self.assertGreater(layout["detailWidth"], 560, layout)  # the whole width, not a column beside the list
            self.assertTrue(layout["gearShown"], layout)
            self.assertEqual(layout["overflow"], 0, layout)
            self.assertAlmostEqual(layout["stateMargin"], 16, delta=1, msg=layout)
            time.sleep(0.5)  # the progress bar's transition
            app.screenshot(os.path.join(SCREENSHOTS, f"page-{theme}-narrow.png"))

            # Search results, narrow and wide, with the opened hit's marks.
            app.type_text("#find", "배포")
            app.wait_for("document.querySelector('#list .hit') !== null", what="the hits")
            app.click("#list .item")
            app.wait_for("document.querySelector('#detail mark') !== null", what="the marks")
            app.screenshot(os.path.join(SCREENSHOTS, f"search-{theme}-narrow.png"))
            app.set_window_size(1240, 760)
            app.wait_for("window.innerWidth === 1240", what="1240 px")
            app.screenshot(os.path.join(SCREENSHOTS, f"search-{theme}-wide.png"))
            app.close()
            self.app = None

if __name__ == "__main__":
    unittest.main()

"""The main window's page for people who use a keyboard or a screen reader:
axe-core finds nothing in any state a user reaches, in light and dark, wide
and narrow; every control shows a focus ring that stands out; and one whole
journey, from sign-in to sign-out, runs on key presses alone. Screenshots of
the dialogs, the focus rings, a recording and a failed meeting go to
CORVALEN_SCREENSHOT_DIR. Run inside tools/test-env."""

import json
import os
import subprocess
import time
import unittest

import harness
import signin_support
from keyboard_axe import focus_rings, focused, press, tab_to, type_keys, violations, wait_focus
from page_support import MINUTES, SCREENSHOTS, TEST_APP, TRANSCRIPT, PageCase, meta, play_tone, requests, start_backend
from selftest_support import PrivatePulse
from signin_support import OVERLAY_HIDDEN, OVERLAY_SHOWN

WIDE, NARROW = 1240, 600
# Under Xvfb, WebKit's compositing mode paints the window once and never
# again; without it every update reaches the screen (for the screenshots).
PLAIN = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
THEMES = (("light", PLAIN), ("dark", {**PLAIN, "GTK_THEME": "Adwaita:dark"}))
ZONE = {"TZ": "Asia/Seoul"}  # the fixtures' times as written

SHEET_SHOWN = "!document.getElementById('settings').hidden"
SHEET_HIDDEN = "document.getElementById('settings').hidden"
QUESTION = "document.querySelector('[role=alertdialog]')"
RING_WIDTH, RING_CONTRAST = 2, 3.0


def shown(id):
    return f"document.getElementById('detail').dataset.id === {json.dumps(id)}"


class AccessTest(PageCase):
    """axe-core and the focus rings in every state, in both themes at both widths."""

    maxDiff = None

    def screenshot(self, name):
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            # Two frames drawn, and transitions (0.3 s at most) settled.
            self.app.script("requestAnimationFrame(() => requestAnimationFrame(() => done(null)))")
            time.sleep(0.5)
            self.app.screenshot(os.path.join(SCREENSHOTS, f"access-{name}.png"))

    def pick(self, record):
        """Selects a meeting as a click on its item does; waits for its pane."""
        self.app.script("document.querySelector(`#list .item[data-id='${arguments[0]}']`).click(); done(null)",
                        record["id"])
        self.app.wait_for(shown(record["id"]), what=record["title"] or record["id"])

    def check(self, found, state):
        """Runs axe in the page as it is; keeps what it finds under `state`."""
        seen = violations(self.app)
        if seen:
            found[state] = seen

    def check_rings(self, found, state):
        """Every visible control, focused as the keyboard focuses it, shows a
        ring of RING_WIDTH px at RING_CONTRAST or more against its ground."""
        # The last input must be the keyboard's, so that focus() draws rings
        # as Tab does: a Tab, seen by the page before the rings are measured.
        self.app.script("window.__keyed = false;"
                        " addEventListener('keydown', () => (window.__keyed = true), {once: true, capture: true});"
                        " done(null)")
        press(self.app, "Tab")
        self.app.wait_for("window.__keyed", what="the Tab to arrive")
        weak = [ring for ring in focus_rings(self.app) if ring[1] < RING_WIDTH or ring[2] < RING_CONTRAST]
        if weak:
            found[f"{state}: focus rings"] = weak

    def test_axe_and_focus_rings_in_every_state_light_dark_wide_narrow(self):
        self.sign_in()
        url, _ = self.backend({})
        quotes = MINUTES + "> 다음 회의에서 다시 보기\n> **결정** 미룸\n"
        finished = meta("2024-05-04 1000 끝", title="주간 제품 회의", seconds=2710)
        bare = meta("2024-05-03 0900 빈", title="회의록 없는 회의", seconds=300)
        running = meta("2024-05-02 0900 고객", status="processing", title="고객 인터뷰", stage="받아쓰는 중", seconds=1800)
        failed = meta("2024-05-01 0800 실패", status="error", title="", stage="받아쓰기 실패", error="들린 말이 없습니다")
        found = {}
        for theme, env in THEMES:
            app = self.start(app=TEST_APP, env={**env, **ZONE, "CORVALEN_TEST_BACKEND_URL": url})
            # Written after the start-up repair, which would end the processing run.
            self.put_meeting(finished, quotes * 2, TRANSCRIPT * 8)
            self.put_meeting(bare)
            self.put_meeting(running, transcript=TRANSCRIPT)
            self.put_meeting(failed)
            app.reload()
            app.wait_for("document.querySelectorAll('#list .item').length >= 4", what="the fixture list")
            for width in (WIDE, NARROW):
                where = f"{theme} {width}"
                name = f"{theme}-{'wide' if width == WIDE else 'narrow'}"
                app.set_window_size(width, 760)
                app.wait_for(f"window.innerWidth === {width}", what=f"{width} px")
                self.pick(finished)
                app.wait_for("document.querySelector('#detail .md') !== null", what="the minutes")
                self.check(found, f"{where}: minutes")
                # The list and each pane scroll on their own; the page never does.
                self.assertEqual(app.script("done(document.scrollingElement.scrollHeight - innerHeight)"), 0, where)
                if width == WIDE:
                    self.check_rings(found, f"{where}: main window")
                # A tool focused from the keyboard shows its ring.
                tab_to(app, "act:redo@summary")
                self.screenshot(f"{name}-focus")

                self.pick(running)
                app.script("window.__corvalen_event('progress', {done: 3, id: arguments[0], total: 8}); done(null)",
                           running["id"])
                app.wait_for("document.querySelector('#detail .state p')?.textContent === '받아쓰는 중 · 3/8'")
                self.check(found, f"{where}: processing")

                self.pick(failed)
                self.check(found, f"{where}: failed")
                self.screenshot(f"{name}-failed")

                self.pick(bare)
                self.check(found, f"{where}: no minutes")

                app.script("window.__corvalen_event('update', '9.9.9'); done(null)")
                app.wait_for("!document.getElementById('update').hidden", what="the update banner")
                self.check(found, f"{where}: update banner")

                app.click("#open-settings")
                app.wait_for(SHEET_SHOWN, what="the settings sheet")
                wait_focus(app, "#glossary")
                self.check(found, f"{where}: settings")
                if width == WIDE:
                    self.check_rings(found, f"{where}: settings")
                app.script("document.getElementById('glossary').focus(); done(null)")
                self.screenshot(f"{name}-settings")
                press(app, "Escape")
                app.wait_for(SHEET_HIDDEN, what="Escape to close the sheet")
                wait_focus(app, "#open-settings")

                self.pick(finished)
                app.click("[data-pane=summary] [data-act=redo]")
                app.wait_for(f"{QUESTION} !== null", what="the question")
                wait_focus(app, "answer:no")
                self.check(found, f"{where}: question")
                self.screenshot(f"{name}-question")
                press(app, "Escape")
                app.wait_for(f"{QUESTION} === null", what="Escape to answer no")
                wait_focus(app, "act:redo@summary")

                app.script("window.__corvalen_event('meeting', {...arguments[0], status: 'error', error: '로그인 필요', signed_out: true});"
                           " done(null)", running)
                app.wait_for(OVERLAY_SHOWN, what="the sign-in card")
                wait_focus(app, "#login")
                self.check(found, f"{where}: sign-in")
                if width == WIDE:
                    self.check_rings(found, f"{where}: sign-in")
                self.screenshot(f"{name}-signin")
                # Still signed in as far as the core knows: a reload draws the window again.
                app.reload()
                app.wait_for("document.querySelector('#detail .state, #detail .md') !== null", what="the page again")

            # A recording, at both widths: at the top of the list and in the pane.
            app.click("#rec")
            app.wait_for("document.querySelector('#detail .state.live') !== null", what="the recording in the pane")
            for width in (WIDE, NARROW):
                app.set_window_size(width, 760)
                app.wait_for(f"window.innerWidth === {width}", what=f"{width} px")
                self.check(found, f"{theme} {width}: recording")
                self.screenshot(f"{theme}-{'wide' if width == WIDE else 'narrow'}-recording")
            app.click("#rec")
            app.wait_for("!document.getElementById('rec').classList.contains('on')", what="stopped")
            app.close()
            self.app = None
        self.assertEqual(found, {})


    def test_a_missing_source_is_said_over_its_meter_and_moves_nothing(self):
        """"마이크 없음" and "시스템 소리 없음" over the meters while a source
        cannot be recorded, gone when it is back and after the stop; axe finds
        nothing in light and dark, wide and narrow; the recording bar does not
        move. The audio server is the test's own: it starts without a
        microphone, and its speakers are suspended to fail the system sound."""
        self.sign_in()
        url, _ = self.backend({})
        # Where each part of the recording bar lies, and what the meters say.
        bar = """
            const place = (el) => { const r = el.getBoundingClientRect();
              return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; };
            const parts = ['#rec', '#title', '#clock', '#m-mic-label', '#m-sys-label', '#m-mic', '#m-sys', '#rec-msg'];
            const look = () => ({
              places: [...parts.map((css) => place(document.querySelector(css))), place(document.getElementById('rec-bar'))],
              words: [...document.querySelectorAll('.meter')].map((m) =>
                m.classList.contains('off') ? getComputedStyle(m.querySelector('.missing')).display + ':'
                  + m.querySelector('.missing').textContent + '/' + m.getAttribute('aria-valuetext') : ''),
              cut: [...document.querySelectorAll('.meter .missing')].map((w) => w.scrollWidth > w.clientWidth)});
        """
        # The bar with each source present and missing, drawn from readings
        # handed to the page in one go (the core's next reading redraws it).
        states = bar + """
            const reading = (mic_ok, sys_ok) => window.__corvalen_event('status', {recording: true, seconds: 754,
              mic: 0, sys: 0.2, mic_ok, sys_ok, mic_silent: false, write_error: ''});
            const seen = {};
            for (const [name, mic, sys] of [['both', true, true], ['mic', false, true], ['neither', false, false]]) {
              reading(mic, sys);
              seen[name] = look();
            }
            done(seen);
        """
        pulse = PrivatePulse(os.path.join(self.home.root, "audio"))
        self.addCleanup(pulse.stop)
        pactl = lambda *args: subprocess.run(["pactl", *args], env=pulse.client_env(), check=True,
                                             capture_output=True, timeout=30)
        found = {}
        for theme, env in THEMES:
            pactl("unload-module", "module-remap-source")  # no microphone, only monitors
            app = self.start(app=TEST_APP, env={**env, **ZONE, "CORVALEN_TEST_BACKEND_URL": url,
                                                "PULSE_SERVER": pulse.server})
            app.click("#rec")
            app.wait_for("document.getElementById('rec').classList.contains('on')", what="recording")
            app.wait_for("document.querySelector('.meter.off #m-mic') !== null", what="no microphone")
            for width in (WIDE, NARROW, 380):
                where = f"{theme} {width}"
                app.set_window_size(width, 760)
                app.wait_for(f"window.innerWidth === {width}", what=f"{width} px")
                seen = app.script(states)
                self.assertEqual(seen["both"]["words"], ["", ""], where)
                self.assertEqual(seen["mic"]["words"], ["block:마이크 없음/마이크 없음", ""], where)
                self.assertEqual(seen["neither"]["words"], ["block:마이크 없음/마이크 없음",
                                                            "block:시스템 소리 없음/시스템 소리 없음"], where)
                # Nothing in the bar moves when the words come and go.
                self.assertEqual(seen["mic"]["places"], seen["both"]["places"], where)
                self.assertEqual(seen["neither"]["places"], seen["both"]["places"], where)
                self.assertEqual(seen["neither"]["cut"], [False, False], f"{where}: the words are cut")
                app.wait_for("document.querySelector('.meter.off #m-mic') && !document.querySelector('.meter.off #m-sys')",
                             what="the core's reading again")
                self.check(found, f"{where}: no microphone")
                self.screenshot(f"{theme}-{width}-no-microphone")
            # The speakers stop delivering: the system sound fails too.
            pactl("suspend-sink", "spk", "1")
            app.wait_for("document.querySelector('.meter.off #m-sys') !== null", what="no system sound")
            for width in (WIDE, 380):
                app.set_window_size(width, 760)
                app.wait_for(f"window.innerWidth === {width}", what=f"{width} px")
                self.check(found, f"{theme} {width}: no sources")
                self.screenshot(f"{theme}-{width}-no-sources")
            # Both come back: the words go.
            pactl("suspend-sink", "spk", "0")
            pactl("load-module", "module-remap-source", "master=micsink.monitor", "source_name=mic")
            pactl("set-default-source", "mic")
            app.wait_for("document.querySelectorAll('.meter.off').length === 0", timeout=60, what="both sources back")
            self.assertEqual(app.script(bar + "done(look().words)"), ["", ""])
            # The stop clears the marks of a source that is missing at the end.
            pactl("unload-module", "module-remap-source")
            app.wait_for("document.querySelector('.meter.off #m-mic') !== null", timeout=60, what="no microphone again")
            app.click("#rec")
            app.wait_for("!document.getElementById('rec').classList.contains('on')", what="stopped")
            self.assertEqual(app.script("done(document.querySelectorAll('.meter.off, .meter[aria-valuetext]').length)"),
                             0)
            app.close()
            self.app = None
            pactl("load-module", "module-remap-source", "master=micsink.monitor", "source_name=mic")
        self.assertEqual(found, {})


class KeyboardJourneyTest(signin_support.SignInCase):
    """Sign in, record, read, copy, redo, settings, sign out: key presses only,
    with axe-core checking the page at every step."""

    def axe(self, step):
        self.assertEqual(violations(self.app), [], step)

    def test_a_whole_journey_on_the_keyboard(self):
        said = [{"start": 0.5, "end": 2.0, "text": "오늘 회의 시작합니다"}]
        answered = [{"start": 1.0, "end": 3.0, "text": "네 좋습니다"}]
        minutes = "# 키보드 회의\n## 할 일\n- [x] 녹음 확인\n> 인용한 말\n"
        url, log = start_backend(self.home, {
            # The redo's answers come slowly enough to see it processing.
            "/transcribe": [{"body": {"segments": said}}, {"body": {"segments": answered}},
                            {"body": {"segments": said}, "delay_ms": 1500}, {"body": {"segments": answered}, "delay_ms": 1500}],
            "/summarize": {"body": {"markdown": minutes}},
        }, self.addCleanup)
        env = {
            "CORVALEN_TEST_BACKEND_URL": url,
            "CORVALEN_TEST_GOOGLE_AUTH_URL": url,
            "CORVALEN_TEST_GOOGLE_CLIENT_ID": "e2e-client.apps.example",
            "CORVALEN_TEST_BROWSER_REPORT": os.path.join(self.home.root, "browser.jsonl"),
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
        }
        self.app = app = harness.App(self.home, app=TEST_APP, env=env)
        app.set_window_size(WIDE, 760)

        # The sign-in card is a dialog holding the focus: Tab stays in it.
        app.wait_for(OVERLAY_SHOWN, what="the sign-in card")
        wait_focus(app, "#login")
        press(app, "Tab", "Tab", "Tab")
        self.assertEqual(focused(app), "#login")
        self.axe("sign-in card")
        press(app, "Enter")
        app.wait_for(OVERLAY_HIDDEN, timeout=60, what="signed in")
        wait_focus(app, "#title")
        self.axe("signed in")

        # A title, and Enter records: the meeting heads the list and fills the pane.
        type_keys(app, "keyboard")
        press(app, "Enter")
        app.wait_for("document.querySelector('#detail .state.live') !== null", what="the recording in the pane")
        self.assertEqual(app.text("#list .item.sel .t"), "keyboard")
        self.assertEqual(focused(app), "#rec")
        self.axe("recording")
        players = [play_tone(self.home, 4, sink, self.addCleanup) for sink in ("micsink", None)]
        app.wait_for("document.getElementById('clock').textContent >= '00:03'", what="three seconds")
        press(app, "Enter")
        app.wait_for("document.querySelector('#detail .md h1')?.textContent === '키보드 회의'", timeout=60,
                     what="the minutes")
        for player in players:
            player.wait(30)
        self.assertEqual(focused(app), "#rec")
        self.axe("minutes")

        # Reading: each pane's text takes the focus and scrolls with the keys.
        tab_to(app, "body@summary")
        press(app, "End")
        tab_to(app, "body@transcript")
        self.assertIn("오늘 회의 시작합니다", app.text("[data-pane=transcript] .body"))

        # Copy says so; the focus stays on the button.
        tab_to(app, "act:copy@summary", backwards=True)
        press(app, "Enter")
        app.wait_for("document.getElementById('toast').textContent === '회의록 복사함'", what="the copy note")
        self.assertEqual(focused(app), "act:copy@summary")

        # Redo asks first; Tab stays inside the question; Enter on "새로 만들기".
        tab_to(app, "act:redo@summary")
        press(app, "Enter")
        app.wait_for(f"{QUESTION} !== null", what="the question")
        wait_focus(app, "answer:no")
        press(app, "Tab")
        self.assertEqual(focused(app), "answer:yes")
        press(app, "Tab")
        self.assertEqual(focused(app), "answer:no")
        press(app, "Shift+Tab")
        self.assertEqual(focused(app), "answer:yes")
        self.axe("question")
        press(app, "Enter")
        app.wait_for(f"{QUESTION} === null", what="the question answered")
        # The core may still be closing the first run for a moment after it
        # reported the minutes; it refuses with its text, and the user asks
        # again from the redo button, which has the focus back.
        def processing_again():
            refusal = app.wait_for(
                "document.querySelector('#detail .state') ? 'processing' : document.querySelector('#detail .note')"
                "?.textContent", what="processing again")
            if refusal == "processing":
                return True
            self.assertEqual(refusal, "다시 정리할 수 없음: 이미 정리 중")
            self.assertEqual(focused(app), "act:redo@summary")
            time.sleep(0.2)
            press(app, "Enter")
            app.wait_for(f"{QUESTION} !== null", what="the question")
            press(app, "Tab", "Enter")
            app.wait_for(f"{QUESTION} === null", what="the question answered")
            return False
        harness.eventually(processing_again, 30, "the first run's end, asked again", every=0)
        app.wait_for("document.querySelector('#detail .state') === null && document.querySelector('#detail .md') !== null",
                     timeout=60, what="the new minutes")
        self.assertEqual(len(requests(log, "/summarize")), 2)
        # The redo button went while the meeting was processed: the focus
        # moved to the meeting's place in the list, not to the page.
        self.assertTrue(focused(app).startswith(("item:", "act:redo")), focused(app))

        # Settings: a dialog; the glossary is saved with Enter on "저장".
        tab_to(app, "#open-settings")
        press(app, "Enter")
        app.wait_for(SHEET_SHOWN, what="the settings sheet")
        wait_focus(app, "#glossary")
        self.axe("settings")
        order = [focused(app)]
        for _ in range(6):
            press(app, "Tab")
            order.append(focused(app))
        self.assertEqual(order, ["#glossary", "#call-alerts", "#start-at-login", "#settings-close", "#settings-save",
                                 "#logout", "#glossary"])
        type_keys(app, "VMQ")
        tab_to(app, "#settings-save")
        press(app, "Enter")
        app.wait_for(SHEET_HIDDEN, what="the sheet to close")
        wait_focus(app, "#open-settings")
        app.wait_for("document.getElementById('toast').textContent === '용어집 저장함'", what="the save note")
        with open(os.path.join(self.home.home, ".config", "org.velmarquint.corvalen", "settings.json")) as file:
            self.assertEqual(json.load(file)["glossary"], "VMQ")
        self.axe("saved")

        # Escape closes the sheet; then sign-out brings back the sign-in card.
        press(app, "Enter")
        app.wait_for(SHEET_SHOWN, what="the sheet again")
        press(app, "Escape")
        app.wait_for(SHEET_HIDDEN, what="Escape")
        wait_focus(app, "#open-settings")
        press(app, "Enter")
        app.wait_for(SHEET_SHOWN, what="the sheet again")
        tab_to(app, "#logout")
        press(app, "Enter")
        app.wait_for(OVERLAY_SHOWN, what="the sign-in card after sign-out")
        wait_focus(app, "#login")
        self.axe("signed out")


if __name__ == "__main__":
    unittest.main()

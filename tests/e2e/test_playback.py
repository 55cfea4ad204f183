"""End-to-end tests of listening to a meeting: the real app under Xvfb, its
page driven through WebKitWebDriver, the meeting's audio served by the core
and played by the web engine into a PulseAudio server of the test's own,
whose speakers' monitor the test records. Run inside tools/test-env."""

import json
import os
import struct
import time
import unittest
import urllib.error
import urllib.request

import harness
import meeting_fixtures as fx
from keyboard_axe import violations
from selftest_support import PrivatePulse

ID = "2026-03-14 0930 주간 회의"
LONG_ID = "2026-03-13 1400 긴 회의"
SILENT_ID = "2026-03-12 1000 녹음 없는 회의"
TRANSCRIPT = "[00:02] 나: 시작합니다\n[00:10] 나: 첫 번째 소리\n[00:20] 상대: 두 번째 소리\n"
PAGE_READY = "document.getElementById('ver').textContent !== '' && document.querySelector('#list .item') !== null"
TWO_HOURS = 2 * 3600
SCREENSHOTS = os.environ.get("CORVALEN_SCREENSHOT_DIR", "")

# The player's audio element is in no document: the page keeps the one last
# played as `playedAudio`, whose state a failed listen reports.
KEEP_PLAYED_AUDIO = """
const play = HTMLMediaElement.prototype.play;
if (!play.kept) {
  HTMLMediaElement.prototype.play = function () { window.playedAudio = this; return play.call(this); };
  HTMLMediaElement.prototype.play.kept = true;
}
done(null);
"""
AUDIO_STATE = """
const audio = window.playedAudio;
if (!audio) { done("never played"); return; }
const ranges = (r) => [...Array(r.length).keys()].map((i) => [r.start(i), r.end(i)]);
done({currentTime: audio.currentTime, duration: audio.duration, paused: audio.paused, seeking: audio.seeking,
      playbackRate: audio.playbackRate, defaultPlaybackRate: audio.defaultPlaybackRate, reloads: window.reloads,
      readyState: audio.readyState, networkState: audio.networkState, error: audio.error && audio.error.message,
      buffered: ranges(audio.buffered), played: ranges(audio.played), src: audio.currentSrc.replace(/[0-9a-f]{64}/, "…")});
"""
COUNT_RELOADS = """
const load = HTMLMediaElement.prototype.load;
window.reloads = 0;
HTMLMediaElement.prototype.load = function () { window.reloads += 1; return load.call(this); };
done(null);
"""
# Holds the played audio's position where it is, as the engine's wedged
# player does, until the page reloads the source; counts the reloads.
HOLD_POSITION = """
const audio = window.playedAudio;
const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime");
const held = time.get.call(audio);
window.reloads = 0;
Object.defineProperty(audio, "currentTime", {configurable: true, get: () => held, set: (at) => time.set.call(audio, at)});
audio.load = function () {
  window.reloads += 1;
  delete audio.currentTime;
  delete audio.load;
  return HTMLMediaElement.prototype.load.call(audio);
};
done(held);
"""
# Keeps the next "loadedmetadata" of the played audio from the page's
# listeners (added after this one) until window.releaseMetadata() sends it on.
HOLD_METADATA = """
const audio = window.playedAudio;
audio.addEventListener("loadedmetadata", (event) => {
  event.stopImmediatePropagation();
  window.releaseMetadata = () => audio.dispatchEvent(new Event("loadedmetadata"));
}, {once: true});
done(null);
"""
TOGGLE_LABEL = "document.querySelector('.player [data-player=toggle]').getAttribute('aria-label')"


class PlaybackTest(unittest.TestCase):
    def setUp(self):
        self.home = harness.TempHome()
        self.addCleanup(self.home.remove)
        self.pulse = PrivatePulse(os.path.join(self.home.root, "audio"))
        self.addCleanup(self.pulse.stop)
        fx.sign_in(self.home)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()

    def start(self, select, env=None):
        self.app = harness.App(self.home, env={"PULSE_SERVER": self.pulse.server, **(env or {})})
        self.app.set_window_size(1240, 760)
        self.app.wait_for(PAGE_READY, what="the drawn list")
        self.app.click(f'#list .item[data-id="{select}"]')
        self.app.wait_for(f"document.getElementById('detail').dataset.id === {select!r}", what="the meeting shown")
        return self.app

    def tap(self):
        tap = fx.SpeakerTap(self.home.root, self.pulse.client_env())
        self.addCleanup(tap.stop)
        return tap

    def heard_after_click(self, css):
        """Clicks `css` and returns the main frequency of what reaches the
        speakers from a quarter to half a second after the sound begins: the
        first quarter may still hold what the engine had buffered before the
        seek."""
        tap = self.tap()
        start = tap.quiet()
        self.app.script(KEEP_PLAYED_AUDIO)
        self.app.click(css)
        try:
            raw = tap.heard(0.5, after=start)
        except AssertionError as error:
            state = self.app.script("done([...document.querySelectorAll('.player .pos, .player [data-player=toggle]')]"
                                    ".map((e) => e.textContent || e.getAttribute('aria-label')))")
            raise AssertionError(f"{error}; the player shows {state}; the audio element: "
                                 f"{self.app.script(AUDIO_STATE)}") from None
        tap.stop()
        return fx.rough_frequency(self.home.root, raw[len(raw) // 2:])

    def pause(self):
        self.app.click('.player [data-player="toggle"]')
        self.app.wait_for("document.querySelector('.player [data-player=toggle]').getAttribute('aria-label') === '재생'",
                          what="paused")

    def test_a_line_plays_both_recordings_from_its_time(self):
        # "나" says 440 Hz from 0:10 to 0:14; "상대" says 1000 Hz from 0:20 to the end at 2:00,
        # long enough that a slow machine cannot play past it between two steps.
        mic = fx.tone(self.home.root, "mic", 4, 440, before=10, after=106)
        system = fx.tone(self.home.root, "system", 100, 1000, before=20)
        fx.put_meeting(self.home, fx.meta(ID, seconds=120), summary="# 주간 회의\n", transcript=TRANSCRIPT,
                       recordings={"mic.wav": fx.wav(mic), "system.wav": fx.wav(system)})
        app = self.start(ID)
        self.assertEqual(app.script("done([...document.querySelectorAll('.tr button.ts')].map((b) => b.dataset.at))"),
                         ["2", "10", "20"])
        self.assertEqual(app.text(".player .pos"), "00:00 / 02:00")

        # From the third line the first half second heard is the other side's tone.
        self.assertAlmostEqual(self.heard_after_click('.tr button.ts[data-at="20"]'), 1000, delta=40)
        app.wait_for("document.querySelector('.tr .said.now')?.dataset.line === '20'", what="the third line marked")
        self.assertRegex(app.text(".player .pos"), r"^00:2\d / 02:00$")
        self.pause()

        # From the second line, the microphone's.
        self.assertAlmostEqual(self.heard_after_click('.tr button.ts[data-at="10"]'), 440, delta=20)
        app.wait_for("document.querySelector('.tr .said.now')?.dataset.line === '10'", what="the second line marked")

        # The speed goes 1×, 1.5×, 2× and round; the engine plays at it.
        app.script(COUNT_RELOADS)
        for speed in ("1.5×", "2×", "1×"):
            app.click('.player [data-player="speed"]')
            try:
                app.wait_for(f"document.querySelector('.player [data-player=speed]').textContent === {speed!r}"
                             f" && window.playedAudio.playbackRate === {float(speed[:-1])}", timeout=60,
                             what=f"the speed {speed}")
            except AssertionError as error:
                raise AssertionError(f"{error}; the audio element: {app.script(AUDIO_STATE)}") from None

        # Space pauses and plays while the reading pane has the focus: from the
        # third line again, so what plays on is the other side's tone however
        # long the steps above took.
        self.pause()
        self.heard_after_click('.tr button.ts[data-at="20"]')
        app.script("document.querySelector('#detail .md').click(); document.getElementById('detail').focus(); done(null)")
        space = {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": " "}, {"type": "keyUp", "value": " "}]}
        app._request("POST", f"/session/{app.session}/actions", {"actions": [space]})
        app.wait_for("document.querySelector('.player [data-player=toggle]').getAttribute('aria-label') === '재생'",
                     what="paused by Space")
        tap = self.tap()
        start = tap.quiet()
        app._request("POST", f"/session/{app.session}/actions", {"actions": [space]})
        app.wait_for("document.querySelector('.player [data-player=toggle]').getAttribute('aria-label') === '일시 정지'",
                     what="playing again by Space")
        tap.heard(0.2, after=start)

    def playing_a_tone_from_20(self):
        """A two-minute meeting of one tone, opened and playing from 0:20,
        its audio element kept as window.playedAudio."""
        system = fx.tone(self.home.root, "system", 120, 1000)
        fx.put_meeting(self.home, fx.meta(ID, seconds=120), summary="# 주간 회의\n", transcript=TRANSCRIPT,
                       recordings={"system.wav": fx.wav(system)})
        app = self.start(ID)
        app.script(KEEP_PLAYED_AUDIO)
        app.click('.tr button.ts[data-at="20"]')
        app.wait_for("window.playedAudio && !window.playedAudio.paused && window.playedAudio.currentTime > 20",
                     timeout=60, what="playing from 0:20")
        return app

    def test_a_player_whose_position_stands_still_while_playing_reloads_and_plays_on_from_there(self):
        app = self.playing_a_tone_from_20()
        app.click('.player [data-player="speed"]')
        app.wait_for("window.playedAudio.playbackRate === 1.5", what="the speed 1.5×")

        held = app.script(HOLD_POSITION)
        tap = self.tap()
        try:
            app.wait_for("window.reloads === 1", timeout=30, what="the reload")
            # Played on from where it stood, at the chosen speed, and heard.
            app.wait_for("!window.playedAudio.paused && window.playedAudio.played.length > 0"
                         f" && window.playedAudio.currentTime > {held} + 0.5", timeout=60, what="playing on")
            tap.heard(0.2, after=len(tap.samples()))
        except AssertionError as error:
            raise AssertionError(f"{error}; the audio element: {app.script(AUDIO_STATE)}") from None
        self.assertAlmostEqual(app.script("done(window.playedAudio.played.start(0))"), held, delta=0.5)
        self.assertEqual(app.script("done(window.playedAudio.playbackRate)"), 1.5)
        self.assertEqual(app.text('.player [data-player="speed"]'), "1.5×")
        self.assertEqual(app.script("done(window.reloads)"), 1)

    def test_a_pause_while_a_stalled_player_reloads_is_kept(self):
        # The reload pauses the engine's element and plays on once the stream's
        # length is known again: a pause pressed in between is the user's last word.
        app = self.playing_a_tone_from_20()
        app.script(HOLD_METADATA)
        app.script(HOLD_POSITION)
        app.wait_for("window.reloads === 1 && typeof window.releaseMetadata === 'function'", timeout=30,
                     what="the reload, waiting")
        self.assertTrue(app.script("done(window.playedAudio.paused)"), "the reload pauses the element")

        self.pause()
        app.script("window.releaseMetadata(); done(null);")
        # A page that played on would have asked for the address first: its answer is in by now.
        self.assertEqual(app.invoke("audio_url", {"id": ID})[0], "ok")
        self.assertEqual(app.script(f"done([window.playedAudio.paused, {TOGGLE_LABEL}])"), [True, "재생"])
        self.assertEqual(app.script("done(window.reloads)"), 1)

    def test_a_slow_click_on_the_speed_while_playing_counts(self):
        # The bar is drawn again at every step of the position ("timeupdate",
        # sent here every 50 ms as well): a press held across such drawings
        # still makes a click.
        app = self.playing_a_tone_from_20()
        app.script("window.steps = setInterval(() => window.playedAudio.dispatchEvent(new Event('timeupdate')), 50);"
                   " done(null);")
        speed = {"element-6066-11e4-a52e-4f735466cecf": app.element('.player [data-player="speed"]')}
        press = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": speed, "x": 0, "y": 0}, {"type": "pointerDown", "button": 0},
            {"type": "pause", "duration": 500}, {"type": "pointerUp", "button": 0}]}
        app._request("POST", f"/session/{app.session}/actions", {"actions": [press]})
        app._request("DELETE", f"/session/{app.session}/actions")
        app.script("clearInterval(window.steps); done(null);")
        app.wait_for("window.playedAudio.playbackRate === 1.5", what="the speed 1.5×")
        self.assertEqual(app.text('.player [data-player="speed"]'), "1.5×")

    def test_a_two_hour_meeting_seeks_at_once_and_one_without_recordings_has_no_player(self):
        # Two hours of silence on disk as a sparse file, 660 Hz at 1:59:50.
        folder = fx.put_meeting(self.home, fx.meta(LONG_ID, seconds=TWO_HOURS), summary="# 긴 회의\n",
                                transcript="[00:05] 나: 처음\n[1:59:50] 나: 마무리\n")
        ending = fx.tone(self.home.root, "ending", 5, 660)
        with open(os.path.join(folder, "mic.wav"), "wb") as file:
            file.write(fx.wav(b"")[:40] + struct.pack("<I", TWO_HOURS * 32000))
            file.seek(44 + (TWO_HOURS - 10) * 32000)
            file.write(ending)
            file.truncate(44 + TWO_HOURS * 32000)
        fx.put_meeting(self.home, fx.meta(SILENT_ID), summary="# 녹음 없는 회의\n", transcript=TRANSCRIPT)

        app = self.start(LONG_ID)
        self.assertEqual(app.text(".player .pos"), "00:00 / 2:00:00")
        self.assertAlmostEqual(self.heard_after_click('.tr button.ts[data-at="7190"]'), 660, delta=30)
        self.assertRegex(app.text(".player .pos"), r"^1:59:5\d / 2:00:00$")
        self.pause()

        app.click(f'#list .item[data-id="{SILENT_ID}"]')
        app.wait_for(f"document.getElementById('detail').dataset.id === {SILENT_ID!r}")
        self.assertEqual(app.script("done([document.querySelectorAll('.tr button.ts, .player [data-player]').length,"
                                    " document.querySelectorAll('.tr .ts').length])"), [0, 3])
        self.assertEqual(app.text("#detail .player.gone"), "녹음 파일 삭제됨")
        # Redo stays offered; the core refuses it with its reason.
        self.assertEqual(app.invoke("reprocess", {"id": SILENT_ID}), ("error", "녹음 파일이 없음"))
        # The core serves nothing for it, nor at an address without its secret.
        status, url = app.invoke("audio_url", {"id": SILENT_ID})
        self.assertEqual(status, "ok")
        url = json.loads(url)
        self.assertEqual(app.invoke("audio_url", {"id": "../.."}), ("error", "없는 회의"))
        long_url = json.loads(app.invoke("audio_url", {"id": LONG_ID})[1])
        origin = long_url.split("/")[:3]
        for address in (url, "/".join(origin + ["0" * 64, "audio", long_url.rsplit("/", 1)[1]]),
                        long_url.rsplit("/", 1)[0] + "/..%2F..%2Fx"):
            with self.assertRaises(urllib.error.HTTPError, msg=address) as refused:
                urllib.request.urlopen(address, timeout=10)
            self.assertEqual(refused.exception.code, 404, address)
        # A range of the two-hour mix is answered at once, with only its bytes.
        request = urllib.request.Request(long_url, headers={"Range": f"bytes={44 + (TWO_HOURS - 10) * 32000}-"
                                                                     f"{44 + (TWO_HOURS - 10) * 32000 + 3}"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(answer.status, 206)
            self.assertEqual(answer.headers["Content-Range"],
                             f"bytes {44 + (TWO_HOURS - 10) * 32000}-{44 + (TWO_HOURS - 10) * 32000 + 3}/"
                             f"{44 + TWO_HOURS * 32000}")
            self.assertEqual(answer.read(), ending[:4])

    def test_screenshots_of_the_player_and_the_delete_question(self):
        self.assertTrue(SCREENSHOTS, "CORVALEN_SCREENSHOT_DIR is not set")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        mic = fx.tone(self.home.root, "mic", 4, 440, before=10, after=16)
        fx.put_meeting(self.home, fx.meta(ID), summary="# 주간 회의\n## 결정\n- [x] 배포 일정 확정\n",
                       transcript=TRANSCRIPT * 3, recordings={"mic.wav": fx.wav(mic)})
        # Under Xvfb, WebKit's compositing mode paints the window once only.
        plain = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
        for theme, env in (("light", plain), ("dark", {**plain, "GTK_THEME": "Adwaita:dark"})):
            app = self.start(ID, env)
            app.click('.tr button.ts[data-at="10"]')
            app.wait_for("document.querySelector('.tr .said.now') !== null", what="a marked line")
            app.click('.player [data-player="speed"]')
            self.pause()
            app.screenshot(os.path.join(SCREENSHOTS, f"player-{theme}-wide.png"))
            app.set_window_size(600, 760)
            app.wait_for("window.innerWidth === 600", what="600 px")
            app.click('#detail [data-tab="transcript"]')
            app.screenshot(os.path.join(SCREENSHOTS, f"player-{theme}-narrow.png"))
            app.click('[data-pane="transcript"] [data-act="delete"]')
            app.wait_for("!document.getElementById('confirm').hidden", what="the question")
            self.assertEqual(violations(app), [], theme)
            app.screenshot(os.path.join(SCREENSHOTS, f"delete-{theme}-narrow.png"))
            app.close()
            self.app = None


if __name__ == "__main__":
    unittest.main()

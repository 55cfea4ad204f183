"""End-to-end tests of exporting a meeting from the reading pane: the real
app under Xvfb, its page driven through WebKitWebDriver, the PDF printed by
the web engine and read back with poppler's pdftotext and pdfinfo. No test can
click the desktop's save dialog: the test build answers it from
CORVALEN_TEST_SAVE_DIR with the suggested name. Run inside tools/test-env."""

import os
import re
import shutil
import stat
import subprocess
import unittest

import harness
import meeting_fixtures as fx
from keyboard_axe import press, violations, wait_focus

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")
SCREENSHOTS = os.environ.get("CORVALEN_SCREENSHOT_DIR", "")
ID = "2026-03-14 0930 주간 회의"
NAME = "2026-03-14 주간 회의"
MINUTES = "# 주간 회의 정리\n\n## 결정\n\n- 예산안을 확정함\n- 다음 회의는 금요일\n"
TRANSCRIPT = "[00:01] 나: 안녕하세요 시작하겠습니다\n[00:03] 상대: 네 반갑습니다\n"
HEADER = "2026년 3월 14일 09:30 · 42분"
PAGE_READY = "document.getElementById('ver').textContent !== '' && document.querySelector('#detail .md') !== null"
SHEET = "document.getElementById('export')"
# Under Xvfb, WebKit's compositing mode paints the window once and never
# again; without it every update reaches the screen.
PLAIN = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}


def glyphs(text):
    """The text without white space: pdftotext breaks lines and words where its
    layout guess puts them, which the comparison should not depend on."""
    return re.sub(r"\s+", "", text)


class ExportTest(unittest.TestCase):
    def setUp(self):
        if not TEST_APP:
            self.skipTest("CORVALEN_TEST_APP is not set")
        self.home = harness.TempHome()
        self.addCleanup(self.home.remove)
        fx.sign_in(self.home)
        fx.put_meeting(self.home, fx.meta(ID, title="주간 회의", seconds=2537), summary=MINUTES,
                       transcript=TRANSCRIPT)
        self.out = os.path.join(self.home.root, "exports")
        os.makedirs(self.out)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()

    def start(self, env=None, width=1240):
        self.app = harness.App(self.home, app=TEST_APP, env={**PLAIN, "CORVALEN_TEST_SAVE_DIR": self.out, **(env or {})})
        self.app.set_window_size(width, 760)
        self.app.wait_for(PAGE_READY, what="the shown meeting")
        return self.app

    def choose(self):
        """Opens the export choice from the shown pane's tool; returns its buttons' first lines."""
        self.app.click(".pane.on [data-act=export]")
        self.app.wait_for(f"!{SHEET}.hidden && {SHEET}.contains(document.activeElement)", what="the export choice")
        return self.app.script(f"done([...{SHEET}.querySelectorAll('button')].map((b) => b.firstChild.textContent))")

    def export(self, format, name):
        """Exports as `format` and waits for the file and the words that say so."""
        path = os.path.join(self.out, name)
        self.choose()
        self.app.click(f'[data-export="{format}"]')
        self.app.wait_for(f"document.getElementById('toast').textContent === {name + ' 저장함'!r}",
                          timeout=60, what=f"{name} saved")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        return path

    def pdf_text(self, path, least_pages=1):
        info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True, timeout=60).stdout
        # A4 is 595.28 × 841.89 points; pdfinfo rounds them and names the size.
        self.assertRegex(info, r"Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts \(A4\)")
        self.assertGreaterEqual(int(re.search(r"Pages:\s+(\d+)", info).group(1)), least_pages)
        # In the order the page drew it (-raw): pdftotext's reading-order guess
        # puts "2026" after "년" when their boxes overlap by a fraction of a
        # point, as they do with the font hinting of a Wayland session.
        return subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", path, "-"], capture_output=True, text=True,
                              check=True, timeout=60).stdout

    def assert_minutes_only(self, text, more=""):
        """The PDF holds the header and the minutes as the pane shows them, and nothing else of the page."""
        self.assertEqual(glyphs(text),
                         glyphs("주간 회의" + HEADER + "주간 회의 정리 결정 예산안을 확정함 다음 회의는 금요일" + more))

    def test_each_format_is_saved_and_reads_back(self):
        app = self.start()
        self.assertEqual(self.choose(), ["회의록 PDF", "회의록과 받아쓰기", "받아쓰기 텍스트", "취소"])
        self.assertEqual(app.script("done(document.querySelector('[data-act=export]').getAttribute('aria-label'))"),
                         "내보내기")
        self.assertEqual(violations(app), [])
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            app.screenshot(os.path.join(SCREENSHOTS, "export-light-wide.png"))
        # Cancel closes the choice, gives focus back to the tool and writes nothing.
        app.click('[data-export="cancel"]')
        app.wait_for(f"{SHEET}.hidden && document.activeElement.dataset.act === 'export'", what="the choice closed")

        self.assert_minutes_only(self.pdf_text(self.export("pdf", NAME + ".pdf")))
        with open(self.export("markdown", NAME + ".md"), encoding="utf-8") as file:
            self.assertEqual(file.read(),
                             f"# 주간 회의\n\n{HEADER}\n\n{MINUTES.strip()}\n\n## 받아쓰기\n\n"
                             "[00:01] 나: 안녕하세요 시작하겠습니다\n\n[00:03] 상대: 네 반갑습니다\n")
        with open(self.export("text", NAME + ".txt"), encoding="utf-8") as file:
            self.assertEqual(file.read(), TRANSCRIPT)
        self.assertEqual(sorted(os.listdir(self.out)), [NAME + ".md", NAME + ".pdf", NAME + ".txt"])

        # A folder that went away: the pane says why, by the file's name.
        shutil.rmtree(self.out)
        self.choose()
        app.click('[data-export="text"]')
        app.wait_for("document.querySelector('#detail .note').textContent === "
                     f"{'내보낼 수 없음: ' + NAME + '.txt: No such file or directory'!r}", what="the failure")

    def test_the_desktop_save_dialog_saves_where_the_user_accepts(self):
        # Without a preset folder the test build asks, as the product always does.
        self.app = app = harness.App(self.home, app=TEST_APP, env=PLAIN)
        app.set_window_size(1240, 760)
        app.wait_for(PAGE_READY, what="the shown meeting")
        self.choose()
        app.click('[data-export="text"]')
        dialog = harness.eventually(lambda: harness.find_window(app.pid, "내보내기"), 30, "the save dialog", every=0.1)
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            app.screenshot(os.path.join(SCREENSHOTS, "export-save-dialog.png"))
        # The dialog opens in the documents folder with the meeting's name; Enter saves.
        harness.press_enter(dialog)
        name = NAME + ".txt"
        app.wait_for(f"document.getElementById('toast').textContent === {name + ' 저장함'!r}", timeout=60,
                     what="the file saved")
        saved = os.path.join(self.home.home, "Documents", name)
        with open(saved, encoding="utf-8") as file:
            self.assertEqual(file.read(), TRANSCRIPT)
        self.assertEqual(stat.S_IMODE(os.stat(saved).st_mode), 0o600)
        self.assertIsNone(harness.find_window(app.pid, "내보내기"))

    def test_the_choice_dark_and_narrow_and_the_pdf_from_the_transcript_tab(self):
        # Minutes longer than the window and than a page: all of them are printed.
        items = "".join(f"- 후속 작업 {n}번 확인\n" for n in range(1, 81))
        fx.put_meeting(self.home, fx.meta(ID, title="주간 회의", seconds=2537), summary=MINUTES + items,
                       transcript=TRANSCRIPT)
        app = self.start(env={"GTK_THEME": "Adwaita:dark"}, width=600)
        self.assertTrue(app.script("done(matchMedia('(prefers-color-scheme: dark)').matches)"))
        # The narrow layout on its transcript tab: the PDF still holds the minutes.
        app.click("[data-tab=transcript]")
        app.wait_for("document.getElementById('pane-transcript').classList.contains('on')", what="the transcript tab")
        self.assertEqual(self.choose(), ["회의록 PDF", "회의록과 받아쓰기", "받아쓰기 텍스트", "취소"])
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            app.screenshot(os.path.join(SCREENSHOTS, "export-dark-narrow.png"))
            app.set_window_size(1240, 760)
            app.wait_for("window.innerWidth === 1240", what="1240 px")
            app.screenshot(os.path.join(SCREENSHOTS, "export-dark-wide.png"))
            app.set_window_size(600, 760)
            app.wait_for("window.innerWidth === 600", what="600 px")
        # Escape closes the choice and gives the focus back to the tool.
        press(app, "Escape")
        app.wait_for(f"{SHEET}.hidden", what="Escape to close the choice")
        wait_focus(app, "act:export@transcript")
        self.choose()
        app.click('[data-export="pdf"]')
        name = NAME + ".pdf"
        app.wait_for(f"document.getElementById('toast').textContent === {name + ' 저장함'!r}", timeout=60,
                     what="the PDF saved")
        self.assert_minutes_only(self.pdf_text(os.path.join(self.out, name), least_pages=2), more=items.replace("- ", ""))


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of deleting meetings from the reading pane: the real app
under Xvfb, its page driven through WebKitWebDriver, the desktop's real trash
(GIO's, under the test HOME's .local/share/Trash) and a folder on a mount
without one. Run inside tools/test-env."""

import json
import os
import shutil
import tempfile
import types
import unittest
import urllib.parse

import harness
import meeting_fixtures as fx
from keyboard_axe import press, violations, wait_focus
from selftest_support import Backend, PrivatePulse

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")
KEEP = "2026-03-14 0930 주간 회의"
GONE = "2026-03-13 1400 지울 회의"
PAGE_READY = "document.getElementById('ver').textContent !== '' && document.querySelector('#list > *') !== null"
TRANSCRIPT = "[00:01] 나: 안녕하세요\n[00:03] 상대: 네\n"
QUESTION = "document.getElementById('confirm')"


class DeletionTest(unittest.TestCase):
    def setUp(self):
        self.home = harness.TempHome()
        self.addCleanup(self.home.remove)
        fx.sign_in(self.home)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()

    def start(self, app=None, env=None):
        self.app = harness.App(self.home, app=app, env=env)
        self.app.set_window_size(1240, 760)
        self.app.wait_for(PAGE_READY, what="the drawn list")
        return self.app

    def put(self, id, audio=True):
        recordings = {"mic.wav": fx.wav(b"\x01\x00" * 1600), "system.wav": fx.wav(b"\x02\x00" * 1600)} if audio else {}
        return fx.put_meeting(self.home, fx.meta(id, title=id[16:]), summary=f"# {id[16:]}\n", transcript=TRANSCRIPT,
                              recordings=recordings)

    def select(self, id):
        self.app.click(f'#list .item[data-id="{id}"]')
        self.app.wait_for(f"document.getElementById('detail').dataset.id === {id!r}", what=id)

    def ask(self):
        """Clicks the delete tool; returns the question's heading and buttons."""
        try:
            self.app.click("[data-pane=summary] [data-act=delete]")
        except harness.WebDriverError as error:
            # The pane was redrawn (a "meeting" event) between finding and clicking.
            if "stale element" not in str(error):
                raise
            self.app.click("[data-pane=summary] [data-act=delete]")
        self.app.wait_for(f"!{QUESTION}.hidden", what="the question")
        return self.app.script(
            f"const q = {QUESTION}; done([q.querySelector('h2').textContent,"
            " [...q.querySelectorAll('button')].map((b) => b.textContent)])")

    def listed(self):
        return self.app.script("done([...document.querySelectorAll('#list .item')].map((b) => b.dataset.id))")

    def trash(self, *parts):
        return os.path.join(self.home.home, ".local", "share", "Trash", *parts)

    def assert_trashed(self, name, original):
        self.assertTrue(os.path.exists(self.trash("files", name)), name)
        with open(self.trash("info", name + ".trashinfo")) as file:
            info = file.read()
        self.assertIn("[Trash Info]\n", info)
        self.assertIn("Path=" + urllib.parse.quote(original) + "\n", info)
        self.assertIn("DeletionDate=", info)

    def test_recordings_then_the_meeting_go_to_the_trash_and_come_back(self):
        keep_folder = self.put(KEEP)
        gone_folder = self.put(GONE)
        app = self.start()
        self.select(KEEP)

        heading, buttons = self.ask()
        self.assertEqual(heading, "휴지통으로 옮길까요?")
        self.assertEqual(buttons, ["회의 전체 옮기기", "녹음 파일만 옮기기", "취소"])
        # A modal question: the page behind is inert, Tab stays inside, axe
        # finds nothing; Escape cancels, keeps everything and gives the focus
        # back to the delete tool.
        self.assertEqual(app.script("done(document.activeElement.dataset.delete)"), "meeting")
        self.assertTrue(app.script("done(document.querySelector('main').inert)"))
        order = []
        for key in ("Tab", "Tab", "Tab", "Shift+Tab"):
            press(app, key)
            order.append(app.script("done(document.activeElement.dataset.delete)"))
        self.assertEqual(order, ["audio", "cancel", "meeting", "cancel"])
        self.assertEqual(violations(app), [])
        press(app, "Escape")
        app.wait_for(f"{QUESTION}.hidden", what="Escape")
        wait_focus(app, "act:delete@summary")
        self.assertFalse(app.script("done(document.querySelector('main').inert)"))
        self.assertEqual(sorted(os.listdir(keep_folder)),
                         ["meta.json", "mic.wav", "system.wav", "받아쓰기.txt", "회의록.md"])

        # Only the recordings: the texts stay, the pane says so, redo is refused.
        self.ask()
        app.click('[data-delete="audio"]')
        app.wait_for("document.querySelector('#detail .player.gone')?.textContent === '녹음 파일 삭제됨'",
                     what="the pane saying the audio was deleted")
        wait_focus(app, "act:delete@summary")
        self.assertEqual(sorted(os.listdir(keep_folder)), ["meta.json", "받아쓰기.txt", "회의록.md"])
        for name in ("mic.wav", "system.wav"):
            self.assert_trashed(name, os.path.join(keep_folder, name))
        self.assertIsNone(app.script("done(document.querySelector('.tr button.ts'))"))
        self.assertEqual(app.invoke("reprocess", {"id": KEEP}), ("error", "녹음 파일이 없음"))
        with open(os.path.join(keep_folder, "받아쓰기.txt")) as file:
            self.assertEqual(file.read(), TRANSCRIPT)
        self.assertEqual(self.ask()[1], ["회의 전체 옮기기", "취소"])
        app.click('[data-delete="cancel"]')

        # The whole meeting: out of the list and into the trash, whole.
        self.select(GONE)
        self.ask()
        app.click('[data-delete="meeting"]')
        app.wait_for(f"!document.querySelector('#list .item[data-id=\"{GONE}\"]')", what="the meeting out of the list")
        self.assertEqual(self.listed(), [KEEP])
        app.wait_for(f"document.getElementById('detail').dataset.id === {KEEP!r}", what="the next meeting shown")
        # The tool went with the meeting: the focus is on the list's selected one.
        wait_focus(app, f"item:{KEEP}")
        self.assertFalse(os.path.exists(gone_folder))
        self.assert_trashed(GONE, gone_folder)
        self.assertEqual(sorted(os.listdir(self.trash("files", GONE))),
                         ["meta.json", "mic.wav", "system.wav", "받아쓰기.txt", "회의록.md"])

        # Restoring (moving it back, as the file manager does) brings it back.
        shutil.move(self.trash("files", GONE), gone_folder)
        app.reload()
        app.wait_for(PAGE_READY)
        self.assertEqual(self.listed(), [KEEP, GONE])

    def test_a_copied_folder_is_opened_repaired_and_deleted_as_itself(self):
        # The user copied a meeting folder in the file manager while it was
        # processed: the copy's meta.json holds the original's id.
        keep_folder = self.put(KEEP)
        copy = KEEP + " (사본)"
        copy_folder = os.path.join(self.home.meetings, copy)
        shutil.copytree(keep_folder, copy_folder)
        with open(os.path.join(copy_folder, "meta.json"), encoding="utf-8") as file:
            record = json.load(file)
        self.assertEqual(record["id"], KEEP)
        record.update(status="processing", stage="받아쓰는 중")
        with open(os.path.join(copy_folder, "meta.json"), "w", encoding="utf-8") as file:
            json.dump(record, file, ensure_ascii=False, indent=2)
        with open(os.path.join(keep_folder, "meta.json"), "rb") as file:
            original = file.read()

        # The start-up repair mends the copy alone, under its own name.
        app = self.start()
        self.assertEqual(sorted(self.listed()), [KEEP, copy])
        with open(os.path.join(keep_folder, "meta.json"), "rb") as file:
            self.assertEqual(file.read(), original)
        with open(os.path.join(copy_folder, "meta.json"), encoding="utf-8") as file:
            repaired = json.load(file)
        self.assertEqual((repaired["id"], repaired["status"], repaired["stage"]), (copy, "error", "정리 안 됨"))

        # Opened and deleted as itself; the original keeps every file.
        self.select(copy)
        self.ask()
        app.click('[data-delete="meeting"]')
        app.wait_for(f"!document.querySelector('#list .item[data-id=\"{copy}\"]')", what="the copy out of the list")
        self.assertEqual(self.listed(), [KEEP])
        self.assertFalse(os.path.exists(copy_folder))
        self.assert_trashed(copy, copy_folder)
        self.assertEqual(sorted(os.listdir(keep_folder)),
                         ["meta.json", "mic.wav", "system.wav", "받아쓰기.txt", "회의록.md"])
        with open(os.path.join(keep_folder, "meta.json"), "rb") as file:
            self.assertEqual(file.read(), original)

    def test_a_folder_without_a_trash_is_deleted_only_when_asked_again(self):
        # The meetings folder on /dev/shm, a mount GIO keeps no trash on.
        shm = tempfile.mkdtemp(prefix="corvalen-e2e.", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, shm, True)
        config = os.path.join(self.home.home, ".config")
        with open(os.path.join(config, "user-dirs.dirs"), "w") as file:
            file.write(f'XDG_DOCUMENTS_DIR="{shm}"\n')
        folder = fx.put_meeting(types.SimpleNamespace(meetings=os.path.join(shm, "Corvalen")), fx.meta(GONE),
                                summary="# 지울 회의\n", transcript=TRANSCRIPT)
        app = self.start()
        self.select(GONE)

        self.ask()
        app.click('[data-delete="meeting"]')
        app.wait_for(f"{QUESTION}.querySelector('h2').textContent === '휴지통을 쓸 수 없음'", what="no trash")
        self.assertEqual(app.text("#confirm-note"), "이 회의 폴더가 있는 곳에는 휴지통이 없음. 완전히 지우면 되살릴 수 없음")
        self.assertTrue(os.path.exists(folder))
        app.click('[data-delete="meeting-for-good"]')
        app.wait_for(f"{QUESTION}.hidden && document.querySelector('#list .muted')?.textContent === '회의 없음'",
                     what="an empty list")
        self.assertFalse(os.path.exists(folder))
        self.assertFalse(os.path.exists(self.trash()))

    def test_a_meeting_being_recorded_or_processed_is_not_deleted(self):
        pulse = PrivatePulse(os.path.join(self.home.root, "audio"), tones=True)
        self.addCleanup(pulse.stop)
        backend = Backend(self.home.root, script={"/transcribe": {"hang": True}})
        self.addCleanup(backend.stop)
        app = self.start(app=TEST_APP, env={"PULSE_SERVER": pulse.server, "CORVALEN_TEST_BACKEND_URL": backend.url})
        app.type_text("#title", "지울 수 없음")
        app.click("#rec")
        app.wait_for("document.getElementById('rec').classList.contains('on')", what="recording")
        # Starting does not redraw the list; a reload shows the meeting being recorded.
        app.reload()
        app.wait_for("document.querySelector('#detail .state p')?.textContent === '녹음 중'", what="its state box")
        id = app.script("done(document.getElementById('detail').dataset.id)")
        self.ask()
        app.click('[data-delete="meeting"]')
        app.wait_for(f"{QUESTION}.querySelector('.err')?.textContent === '녹음 중인 회의는 지울 수 없음'",
                     what="the refusal while recording")
        app.click('[data-delete="cancel"]')

        app.wait_for("document.getElementById('clock').textContent >= '00:02'", what="two seconds recorded")
        app.click("#rec")
        app.wait_for("document.querySelector('#detail .state p')?.textContent.startsWith('받아쓰는 중')",
                     what="processing")
        self.ask()
        app.click('[data-delete="meeting"]')
        app.wait_for(f"{QUESTION}.querySelector('.err')?.textContent === '정리 중인 회의는 지울 수 없음'",
                     what="the refusal while processing")
        self.assertEqual(app.invoke("delete_meeting", {"id": id, "audio_only": True, "permanent": True}),
                         ("error", "정리 중인 회의는 지울 수 없음"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.home.meetings, id))), ["meta.json", "mic.wav", "system.wav"])
        self.assertFalse(os.path.exists(self.trash()))


if __name__ == "__main__":
    unittest.main()

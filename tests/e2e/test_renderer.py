"""WebKit's DMABUF renderer, which shows a blank window with NVIDIA's driver,
is turned off before WebKit starts where it is known to fail, and the log
says why; a setting of the user's own is kept either way. The system is a
folder that plays its root (CORVALEN_TEST_SYSTEM_ROOT, test build only), and
the page's process shows the environment it started in."""

import os
import unittest

import harness
import meeting_fixtures as fx

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")
PAGE_READY = "document.getElementById('ver').textContent !== ''"
VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER"


class RendererTest(unittest.TestCase):
    def setUp(self):
        if not TEST_APP:
            self.skipTest("CORVALEN_TEST_APP is not set")
        self.home = harness.TempHome()
        self.addCleanup(self.home.remove)
        fx.sign_in(self.home)
        self.system = os.path.join(self.home.root, "system")
        os.makedirs(self.system)

    def with_nvidia_driver(self):
        os.makedirs(os.path.join(self.system, "sys", "module", "nvidia"))

    def start(self, env=None):
        """The app on the stand-in system; answers its page process's value of
        the variable (None when unset) and the app log's lines."""
        env = {"CORVALEN_TEST_SYSTEM_ROOT": self.system, **(env or {})}
        app = harness.App(self.home, app=TEST_APP, env=env)
        try:
            app.wait_for(PAGE_READY, what="the drawn page")
            with open(f"/proc/{app.web_process()}/environ", "rb") as file:
                variables = dict(entry.split(b"=", 1) for entry in file.read().split(b"\0") if b"=" in entry)
        finally:
            app.close()
        value = variables.get(VARIABLE.encode())
        log = os.path.join(self.home.home, ".local", "state", "org.velmarquint.corvalen", "Corvalen.log")
        lines = open(log, encoding="utf-8").read().splitlines() if os.path.exists(log) else []
        return (value.decode() if value is not None else None), [line for line in lines if "DMABUF" in line]

    def assert_logged(self, lines, text):
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith(text), lines)

    def test_nvidias_driver_turns_the_renderer_off_and_the_users_setting_wins(self):
        # A system without the driver: nothing set, nothing said.
        self.assertEqual(self.start(), (None, []))

        self.with_nvidia_driver()
        value, lines = self.start()
        self.assertEqual(value, "1")
        self.assert_logged(lines, "DMABUF 렌더러 끔: NVIDIA 드라이버가 올라와 있음")

        value, lines = self.start(env={VARIABLE: "0"})
        self.assertEqual(value, "0")
        self.assert_logged(lines[1:], f"DMABUF 렌더러: {VARIABLE}=0 설정대로 둠 (NVIDIA 드라이버가 올라와 있음)")

    def test_a_page_that_failed_at_an_earlier_start_turns_it_off(self):
        state = os.path.join(self.home.home, ".local", "state", "org.velmarquint.corvalen")
        os.makedirs(state)
        open(os.path.join(state, "dmabuf-renderer-failed"), "w").close()
        value, lines = self.start()
        self.assertEqual(value, "1")
        self.assert_logged(lines, "DMABUF 렌더러 끔: 지난 시작 때 페이지 프로세스가 페이지를 띄우기 전에 끝남")


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of updates: release archives made by tools/package and
signed by the minisign command, installed with their install.sh into the
test's HOME, served with the manifest by a local HTTP server; the installed
app is started from its desktop entry's command and updates itself."""

import base64
import contextlib
import http.server
import json
import os
import re
import shlex
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP = os.environ.get("CORVALEN_APP", "")
NEXT_APP = os.environ.get("CORVALEN_NEXT_APP", "")
OLD = os.environ.get("CORVALEN_VERSION", "")
NEW = os.environ.get("CORVALEN_NEXT_VERSION", "")
STAMP = re.compile(r"^\d\d-\d\d \d\d:\d\d:\d\d (.*)$")


class Server:
    """Serves files from memory. Per path: the bytes, and how to answer
    ("ok", "truncate": half the bytes under the full Content-Length, "hold":
    wait until release() before answering)."""

    def __init__(self):
        self.files = {}
        self.held = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body, mode = outer.files.get(self.path, (None, "ok"))
                if body is None:
                    self.send_error(404)
                    return
                if mode == "hold":
                    outer.held.wait(60)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2] if mode == "truncate" else body)
                self.wfile.flush()
                if mode == "truncate":
                    self.close_connection = True

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def release(self):
        self.held.set()

    def stop(self):
        self.held.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def run(*args, env=None):
    subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvalen-release.")
        cls.keys = {}
        for name in ("ours", "theirs"):
            pub, sec = (os.path.join(cls.work, f"{name}.{ext}") for ext in ("pub", "key"))
            run("minisign", "-G", "-W", "-p", pub, "-s", sec)
            cls.keys[name] = sec
        with open(os.path.join(cls.work, "ours.pub"), "rb") as f:
            cls.pubkey = base64.b64encode(f.read()).decode()
        # The installed release, and the next one signed for publishing.
        cls.old_dir = os.path.join(cls.work, "old")
        run(os.path.join(ROOT, "tools", "package"), "--binary", APP, "--version", OLD, "--out", cls.old_dir)
        cls.new_dir = os.path.join(cls.work, "new")
        run(os.path.join(ROOT, "tools", "package"), "--binary", NEXT_APP, "--version", NEW, "--out", cls.new_dir,
            "--key", cls.keys["ours"], "--url-base", "http://placeholder")
        cls.archive_name = f"corvalen-{NEW}-linux-{os.uname().machine}.tar.gz"
        with open(os.path.join(cls.new_dir, cls.archive_name), "rb") as f:
            cls.archive = f.read()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.work])

    def setUp(self):
        self.home = harness.TempHome()
        self.server = Server()
        self.home.extra_env = {"CORVALEN_TEST_BACKEND_URL": self.server.url,
                               "CORVALEN_TEST_UPDATE_PUBKEY": self.pubkey}
        self.process = None
        self.app = None
        env = self.home.env()
        archive = os.path.join(self.old_dir, f"corvalen-{OLD}-linux-{os.uname().machine}.tar.gz")
        run("tar", "-xzf", archive, "-C", self.home.root)
        run(os.path.join(self.home.root, f"corvalen-{OLD}", "install.sh"), env=env)
        self.data = os.path.join(self.home.home, ".local", "share")
        self.install_root = os.path.join(self.data, "org.velmarquint.corvalen")

    def tearDown(self):
        if self.app:
            self.app.close()
        self.stop_installed()
        self.server.stop()
        self.home.remove()

    def publish(self, signed_by="ours", mode="ok", manifest_mode="ok"):
        """Publishes the next release signed by `signed_by` ("ours", "theirs",
        or "tampered": the archive changed after our signature was made)."""
        signature_path = os.path.join(self.home.root, "published.minisig")
        key = self.keys["theirs" if signed_by == "theirs" else "ours"]
        run("minisign", "-S", "-s", key, "-m", os.path.join(self.new_dir, self.archive_name),
            "-x", signature_path, "-t", f"corvalen {NEW}")
        with open(signature_path) as f:
            signature = f.read()
        archive = bytearray(self.archive)
        if signed_by == "tampered":
            archive[len(archive) // 2] ^= 0x20
        manifest = {"version": NEW, "platforms": {f"linux-{os.uname().machine}": {
            "url": self.server.url + "/" + self.archive_name, "signature": signature}}}
        self.server.files["/update/latest.json"] = (json.dumps(manifest).encode(), manifest_mode)
        self.server.files["/" + self.archive_name] = (bytes(archive), mode)

    def desktop_command(self):
        with open(os.path.join(self.data, "applications", "org.velmarquint.corvalen.desktop")) as f:
            exec_line = next(line for line in f if line.startswith("Exec="))
        return shlex.split(exec_line[len("Exec="):].strip())

    def start_installed(self):
        """Starts the installed app as the desktop's menu does."""
        self.output = os.path.join(self.home.root, "app-output.txt")
        with open(self.output, "ab") as output:
            self.process = subprocess.Popen(self.desktop_command(), env=self.home.env(), start_new_session=True,
                                            stdout=output, stderr=output)

    def stop_installed(self):
        if self.process and self.process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process = None

    def log(self):
        path = os.path.join(self.home.home, ".local", "state", "org.velmarquint.corvalen", "Corvalen.log")
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        messages = []
        for line in lines:
            match = STAMP.match(line)
            self.assertIsNotNone(match, line)
            messages.append(match.group(1))
        return messages

    def wait_log(self, count, timeout=90):
        deadline = time.monotonic() + timeout
        while len(self.log()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        if len(self.log()) < count:  # what the app said helps to see why
            with open(self.output, errors="replace") as output:
                print(output.read()[-4000:])
            subprocess.run(["ps", "-o", "pid,stat,wchan:20,args", "--ppid", str(self.process.pid), "-p", str(self.process.pid)])
        return self.log()

    def running_exe(self):
        return os.readlink(f"/proc/{self.process.pid}/exe")

    def current(self):
        return os.readlink(os.path.join(self.install_root, "current"))

    def test_installed_copy_installs_a_newer_signed_build_at_start_and_runs_it(self):
        self.publish()
        self.start_installed()
        self.assertEqual(self.wait_log(3), [f"새 판 {NEW} 발견", f"{NEW} 설치 완료, 다시 켬", f"최신 판 {NEW}"])
        # Restarted in place: the same process now runs the new copy, from every way of starting it.
        self.assertIsNone(self.process.poll())
        self.assertEqual(self.running_exe(), os.path.join(self.install_root, "versions", NEW, "corvalen"))
        self.assertEqual(self.current(), f"versions/{NEW}")
        self.assertEqual(os.path.realpath(os.path.join(self.home.home, ".local", "bin", "corvalen")),
                         os.path.join(self.install_root, "versions", NEW, "corvalen"))

    def test_refused_archives_leave_the_installed_copy_working(self):
        cases = [
            ("tampered archive", dict(signed_by="tampered"), "서명이 맞지 않음"),
            ("another key", dict(signed_by="theirs"), "다른 키로 서명됨"),
            ("truncated download", dict(mode="truncate"), self.server.url + "/" + self.archive_name + ": "),
        ]
        for name, publish_args, error in cases:
            with self.subTest(name):
                log_before = len(self.log())
                self.publish(**publish_args)
                self.start_installed()
                lines = self.wait_log(log_before + 2)[log_before:]
                self.assertEqual(lines[0], f"새 판 {NEW} 발견")
                self.assertTrue(lines[1].startswith("설치 실패: " + error), lines[1])
                self.assertEqual(self.current(), f"versions/{OLD}")
                self.assertEqual(os.listdir(os.path.join(self.install_root, "versions")), [OLD])
                self.assertIsNone(self.process.poll(), "the old copy goes on running")
                self.assertEqual(self.running_exe(), os.path.join(self.install_root, "versions", OLD, "corvalen"))
                self.assertIsNotNone(self.wait_window())
                self.stop_installed()

    def wait_window(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            window = harness.find_window(self.process.pid)
            if window:
                return window
            time.sleep(0.1)
        return None

    def test_a_recording_postpones_the_install_and_the_banner_offers_it(self):
        # The start-up check is held at the server until a recording runs.
        self.publish(manifest_mode="hold")
        self.app = harness.App(self.home)
        state, _ = self.app.invoke("start_recording", {"title": "업데이트 중 녹음"})
        self.assertEqual(state, "ok")
        self.server.release()

        banner = self.app.script("""
            const deadline = Date.now() + 60000;
            const poll = () => {
              const banner = document.getElementById("update");
              if (!banner.hidden || Date.now() > deadline)
                done([banner.hidden, document.getElementById("update-v").textContent]);
              else setTimeout(poll, 50);
            };
            poll();""")
        self.assertEqual(banner, [False, NEW], self.log())
        self.assertEqual(self.log(), [f"새 판 {NEW} 발견"])

        button = self.app.script("""
            const button = document.getElementById("update-go");
            button.click();
            const seen = [button.textContent];
            const poll = () => {
              if (button.textContent !== "설치 중")
                done([...seen, button.textContent, document.getElementById("update-msg").textContent]);
              else setTimeout(poll, 50);
            };
            poll();""")
        # The refusal is a message beside the button, which offers the install again.
        self.assertEqual(button, ["설치 중", "설치", "녹음이 끝난 뒤 설치"])
        self.assertEqual(self.app.invoke("install_update"), ("error", "녹음이 끝난 뒤 설치"))
        self.assertEqual(self.app.invoke("stop_recording")[0], "ok")

        # The release was withdrawn meanwhile: nothing to install, the button keeps its text.
        self.server.files["/update/latest.json"] = (json.dumps({"version": OLD, "platforms": {}}).encode(), "ok")
        button = self.app.script("""
            const button = document.getElementById("update-go");
            button.click();
            import("./bridge.js").then((bridge) => bridge.invoke("install_update"))
              .then(() => setTimeout(() => done(button.textContent), 200));""")
        self.assertEqual(button, "설치 중")
        self.assertEqual(self.current(), f"versions/{OLD}")


if __name__ == "__main__":
    unittest.main()

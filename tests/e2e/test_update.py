"""End-to-end tests of updates: release archives made by tools/package and
signed by the minisign command, installed with their install.sh into the
test's HOME, served with the manifest by a local HTTP server; the installed
app is started from its desktop entry's command and updates itself."""

import base64
import collections
import contextlib
import http.server
import io
import json
import os
import re
import shlex
import signal
import subprocess
import tarfile
import tempfile
import threading
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP = os.environ.get("CORVALEN_APP", "")
NEXT_APP = os.environ.get("CORVALEN_NEXT_APP", "")
OLD = os.environ.get("CORVALEN_VERSION", "")
NEW = os.environ.get("CORVALEN_NEXT_VERSION", "")
STAMP = re.compile(r"^\d\d-\d\d \d\d:\d\d:\d\d (.*)$")
PLATFORM = f"linux-{os.uname().machine}"


class Server:
    """Serves files from memory. Per path: the bytes, and how to answer
    ("ok", "truncate": half the bytes under the full Content-Length, "hold":
    wait until release() before answering). Counts the requests per path."""

    def __init__(self):
        self.files = {}
        self.requests = collections.Counter()
        self.held = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests[self.path] += 1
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
        cls.archive_name = f"corvalen-{NEW}-{PLATFORM}.tar.gz"
        cls.old_archive = os.path.join(cls.old_dir, f"corvalen-{OLD}-{PLATFORM}.tar.gz")
        # The next release as a program that answers its version and then fails at every start,
        # leaving a helper behind (as a web view's process would be), its pid in $HOME/straggler.
        # The helper does not hold the watchdog's pipe: the app marks it close-on-exec.
        failing = ('#!/bin/bash\n'
                   f'[ "$1" = --version ] && echo {NEW} && exit 0\n'
                   'watch=${CORVALEN_RESTART_WATCH%%:*}\n'
                   'sleep 600 {watch}>&- </dev/null >/dev/null 2>&1 &\n'
                   'echo $! > "$HOME/straggler"\n'
                   'echo cannot start >&2\nexit 1\n')
        cls.failing_archive = os.path.join(cls.work, "failing.tar.gz")
        with tarfile.open(cls.failing_archive, "w:gz") as tar:
            for name, text, mode in [
                    ("corvalen", failing, 0o755),
                    ("VERSION", NEW + "\n", 0o644)]:
                data = text.encode()
                info = tarfile.TarInfo(f"corvalen-{NEW}/{name}")
                info.size, info.mode = len(data), mode
                tar.addfile(info, io.BytesIO(data))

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
        run("tar", "-xzf", self.old_archive, "-C", self.home.root)
        run(os.path.join(self.home.root, f"corvalen-{OLD}", "install.sh"), env=env)
        self.data = os.path.join(self.home.home, ".local", "share")
        self.install_root = os.path.join(self.data, "org.velmarquint.corvalen")

    def tearDown(self):
        if self.app:
            self.app.close()
        self.stop_installed()
        self.server.stop()
        self.home.remove()

    def publish(self, signed_by="ours", mode="ok", manifest_mode="ok", archive_path=None, signed_as=None):
        """Publishes the next release signed by `signed_by` ("ours", "theirs",
        or "tampered": the archive changed after our signature was made).
        `archive_path` publishes another archive, `signed_as` signs it as
        another "{version} {platform}" than the next release's."""
        archive_path = archive_path or os.path.join(self.new_dir, self.archive_name)
        signature_path = os.path.join(self.home.root, "published.minisig")
        key = self.keys["theirs" if signed_by == "theirs" else "ours"]
        run("minisign", "-S", "-s", key, "-m", archive_path,
            "-x", signature_path, "-t", f"corvalen {signed_as or f'{NEW} {PLATFORM}'}")
        with open(signature_path) as f:
            signature = f.read()
        with open(archive_path, "rb") as f:
            archive = bytearray(f.read())
        if signed_by == "tampered":
            archive[len(archive) // 2] ^= 0x20
        manifest = {"version": NEW, "platforms": {PLATFORM: {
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
        # The whole group: a copy the update watchdog started lives on after the first process.
        if self.process:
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
        with contextlib.suppress(AssertionError):  # the caller compares what was logged
            harness.eventually(lambda: len(self.log()) >= count, timeout, f"{count} log lines", every=0.1)
        if len(self.log()) < count:  # what the app said helps to see why
            with open(self.output, errors="replace") as output:
                print(output.read()[-4000:])
            subprocess.run(["ps", "-o", "pid,ppid,stat,nlwp,wchan:20,args", "-g", str(self.process.pid)])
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
        # It came up: its window, and nothing of the old run left under it (the
        # old page's processes ended and reaped, the watchdog gone).
        self.assertIsNotNone(self.wait_window())
        harness.eventually(lambda: not any(
            state == "Z" or name == "corvalen" for state, name in self.children(self.process.pid)), 60,
            lambda: f"nothing of the old run under the app: {self.children(self.process.pid)}", every=0.1)
        self.assertEqual(sorted(os.listdir(os.path.join(self.install_root, "versions"))), sorted([OLD, NEW]))
        self.assertEqual(self.server.requests["/" + self.archive_name], 1)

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

    def wait_window(self, timeout=60, pid=None):
        return harness.eventually(lambda: harness.find_window(pid or self.process.pid), timeout, "the app's window",
                                  every=0.1)

    @staticmethod
    def children(pid):
        """(state, name) of each child process of `pid`."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
            if int(ppid) == pid:
                found.append((state, name))
        return found

    @staticmethod
    def running(pid):
        """Whether `pid` runs (an ended process not yet waited for does not)."""
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            return False
        return stat[stat.rindex(")") + 2] != "Z"

    def group_member_running(self, version):
        """The pid of a process of the started app's group running versions/{version}, or None."""
        executable = os.path.join(self.install_root, "versions", version, "corvalen")
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                with contextlib.suppress(OSError):
                    if os.getpgid(int(entry)) == self.process.pid and os.readlink(f"/proc/{entry}/exe") == executable:
                        return int(entry)
        return None

    def test_archives_signed_as_another_version_or_platform_are_refused_before_any_download(self):
        cases = [
            ("the installed release replayed as the next", dict(archive_path=self.old_archive,
                                                               signed_as=f"{OLD} {PLATFORM}")),
            ("another platform's release", dict(signed_as=f"{NEW} linux-riscv64")),
        ]
        for name, publish_args in cases:
            with self.subTest(name):
                self.server.requests.clear()
                self.publish(**publish_args)
                comment = f"corvalen {publish_args['signed_as']}"
                # Two starts: the second finds the same manifest and downloads nothing either.
                for start in range(2):
                    log_before = len(self.log())
                    self.start_installed()
                    self.assertEqual(self.wait_log(log_before + 2)[log_before:],
                                     [f"새 판 {NEW} 발견", f"설치 실패: 서명된 판이 다름: {comment}"])
                    self.assertIsNotNone(self.wait_window())
                    self.stop_installed()
                self.assertEqual(self.server.requests["/" + self.archive_name], 0)
                self.assertEqual(self.current(), f"versions/{OLD}")
                self.assertEqual(os.listdir(os.path.join(self.install_root, "versions")), [OLD])

    def test_a_new_copy_that_cannot_start_falls_back_to_the_previous_one(self):
        self.publish(archive_path=self.failing_archive)
        self.start_installed()
        self.assertEqual(self.wait_log(5), [
            f"새 판 {NEW} 발견", f"{NEW} 설치 완료, 다시 켬",
            f"설치 실패: {NEW} 판이 켜지지 않아 {OLD} 판으로 돌아감",
            # The previous copy again, started by the watchdog: it neither downloads nor tries that copy again.
            f"새 판 {NEW} 발견", f"설치 실패: 켜지지 않았던 판: {NEW}"])
        self.assertEqual(self.current(), f"versions/{OLD}")
        self.assertEqual(self.server.requests["/" + self.archive_name], 1)
        pid = harness.eventually(lambda: self.group_member_running(OLD), 60, f"{OLD} running", every=0.1)
        self.assertIsNotNone(pid)
        self.assertIsNotNone(self.wait_window(pid=pid))
        # What the failed copy started went with it.
        with open(os.path.join(self.home.home, "straggler")) as f:
            straggler = int(f.read())
        harness.eventually(lambda: not self.running(straggler), 30, f"the end of the failed copy's helper {straggler}",
                           every=0.1)
        with open(self.output, errors="replace") as output:
            report = output.read()
        # What the watchdog printed for whoever reads the output.
        for expected in ("the restarted copy did not come up (it ended)", "Max processes", "threads of this user: "):
            self.assertIn(expected, report)

    def wait_banner(self):
        """[hidden, version text] of the update banner once shown, or after 60 s."""
        return self.app.script("""
            const deadline = Date.now() + 60000;
            const poll = () => {
              const banner = document.getElementById("update");
              if (!banner.hidden || Date.now() > deadline)
                done([banner.hidden, document.getElementById("update-v").textContent]);
              else setTimeout(poll, 50);
            };
            poll();""")

    def test_a_recording_started_during_the_download_puts_the_restart_off_and_a_reloaded_page_offers_it(self):
        self.publish(mode="hold")
        self.app = harness.App(self.home, app=os.path.join(self.install_root, "current", "corvalen"))
        archive = "/" + self.archive_name
        harness.eventually(lambda: self.server.requests[archive] == 1, 60, lambda: f"the download: {self.log()}",
                           every=0.1)
        state, _ = self.app.invoke("start_recording", {"title": "받는 동안 녹음"})
        self.assertEqual(state, "ok")
        self.server.release()

        self.assertEqual(self.wait_banner(), [False, NEW], self.log())
        self.assertEqual(self.log(), [f"새 판 {NEW} 발견"])
        self.assertEqual(self.current(), f"versions/{OLD}")
        self.assertEqual(sorted(os.listdir(os.path.join(self.install_root, "versions"))), sorted([OLD, NEW]))
        status = self.app.invoke("status")
        self.assertEqual((status[0], json.loads(status[1])["recording"]), ("ok", True))
        # A page loaded after the announcement asks for it.
        self.app.reload()
        self.assertEqual(self.wait_banner(), [False, NEW])
        self.assertEqual(self.app.invoke("pending_update"), ("ok", json.dumps(NEW)))
        self.assertEqual(self.app.invoke("stop_recording")[0], "ok")
        self.assertEqual(self.server.requests[archive], 1)
        self.assertEqual(self.current(), f"versions/{OLD}")

    def test_a_recording_postpones_the_install_and_the_banner_offers_it(self):
        # The start-up check is held at the server until a recording runs.
        self.publish(manifest_mode="hold")
        self.app = harness.App(self.home)
        state, _ = self.app.invoke("start_recording", {"title": "업데이트 중 녹음"})
        self.assertEqual(state, "ok")
        self.server.release()

        self.assertEqual(self.wait_banner(), [False, NEW], self.log())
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
        # The click's call was made first, so its answer reached the page before
        # the test's own (answers are delivered in order, a second install waits
        # for the first): once the test's call is answered, the button's has been handled.
        self.server.files["/update/latest.json"] = (json.dumps({"version": OLD, "platforms": {}}).encode(), "ok")
        button = self.app.script("""
            const button = document.getElementById("update-go");
            button.click();
            import("./bridge.js").then((bridge) => bridge.invoke("install_update"))
              .then(() => setTimeout(() => done(button.textContent), 0));""")
        self.assertEqual(button, "설치 중")
        self.assertEqual(self.current(), f"versions/{OLD}")


if __name__ == "__main__":
    unittest.main()

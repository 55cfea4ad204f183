"""A headless Wayland compositor for one test HOME: weston's headless backend
with its CPU renderer (so a screenshot shows what it composed), listening in
the HOME's runtime folder, with the test seat module (tests/weston_seat): a
keyboard and a pointer, so windows get the keyboard focus as on a desktop,
and a FIFO through which a test presses keys, closes a process's windows as
the compositor does (xdg_toplevel.close) and lists the toplevels."""

import contextlib
import errno
import os
import shutil
import subprocess
import tempfile
import time

import harness  # (which imports this module too: each uses the other only when called)

SEAT_MODULE = os.environ.get("CORVALEN_WESTON_SEAT", "")
SOCKET = "wayland-e2e"
ENTER = 28  # evdev key codes


class Weston:
    def __init__(self, env, root):
        self.root = root
        self.commands = os.path.join(root, "weston-commands")
        os.mkfifo(self.commands, 0o600)
        self.log = os.path.join(root, "weston.log")
        env = {name: value for name, value in env.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["CORVALEN_WESTON_INPUT"] = self.commands
        # --debug lets weston-screenshooter read the output back.
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--width=1280", "--height=800", f"--socket={SOCKET}",
             "--use-pixman", "--no-config", "--debug", f"--modules={SEAT_MODULE}", f"--log={self.log}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = {**env, "WAYLAND_DISPLAY": SOCKET}
        # The first answer to a command means the module runs and the
        # compositor's loop dispatches.
        def answers():
            if self.process.poll() is not None:
                raise AssertionError("weston ended")
            with contextlib.suppress(OSError):
                self.toplevels(timeout=1)
                return True
            return False
        try:
            harness.eventually(answers, 30, "weston")
        except AssertionError:
            self.stop()
            raise AssertionError(f"weston did not start:\n{self.log_tail()}") from None

    def log_tail(self):
        try:
            with open(self.log, errors="replace") as file:
                return "".join(file.readlines()[-20:])
        except OSError:
            return "(no log)"

    def command(self, line):
        # Non-blocking: with no compositor reading, the open fails at once.
        fifo = os.open(self.commands, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fifo, (line + "\n").encode())
        finally:
            os.close(fifo)

    def press(self, key):
        """A key pressed and released on the seat's keyboard, for the window
        that has the keyboard focus."""
        self.command(f"key {key}")

    def close(self, pid):
        """The compositor asks every toplevel of process `pid` to close."""
        self.command(f"close {pid}")

    def ask(self, command, timeout=20):
        """The answer to a command that writes one into a file."""
        answer = os.path.join(self.root, f"answer-{time.monotonic_ns()}")
        self.command(f"{command} {answer}")
        try:
            harness.eventually(lambda: os.path.exists(answer), timeout, f"the compositor's answer to {command}")
        except AssertionError:
            raise OSError(errno.ETIMEDOUT, f"the compositor did not answer {command}") from None
        with open(answer, encoding="utf-8", errors="replace") as file:
            text = file.read()
        os.remove(answer)
        return text

    def toplevels(self, timeout=20):
        """The toplevels the compositor shows, as (pid, title) pairs."""
        lines = self.ask("list", timeout).splitlines()
        return [(int(pid), title) for pid, _, title in (line.partition(" ") for line in lines)]

    def paste(self):
        """The clipboard's text, as a program pasting it would get it."""
        return self.ask("paste")

    def screenshot(self, path):
        """What the compositor's output shows, as a PNG at `path`."""
        folder = tempfile.mkdtemp(dir=self.root)
        try:
            subprocess.run(["weston-screenshooter"], cwd=folder, env=self.env, check=True, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            (shot,) = os.listdir(folder)
            shutil.move(os.path.join(folder, shot), path)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

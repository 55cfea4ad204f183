"""The desktop's notification service for a test HOME: dunst on the HOME's
own session bus, its calls and signals read with dbus-monitor, and a user's
click on the notification shown (`dunstctl action 0`, its "default" action)."""

import os
import re
import subprocess

import harness

# Notifications stay until clicked or taken back: a slow machine must not see
# one expire while it looks.
DUNSTRC = """[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""


class Notifications:
    def __init__(self, home, add_cleanup):
        self.env = home.x11_env()
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "dunst")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "dunstrc"), "w") as file:
            file.write(DUNSTRC)
        self.log = os.path.join(home.root, "notifications.log")
        with open(self.log, "w") as out:
            monitor = subprocess.Popen(
                ["stdbuf", "-oL", "dbus-monitor", "--session",
                 "type='method_call',interface='org.freedesktop.Notifications'",
                 "type='signal',interface='org.freedesktop.Notifications'"],
                stdout=out, stderr=subprocess.DEVNULL, env=self.env)
        add_cleanup(harness.stop_process, monitor)
        server = subprocess.Popen(["dunst"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        add_cleanup(harness.stop_process, server)
        self.wait(lambda: self.dunstctl("count", "displayed") == "0" and os.path.getsize(self.log) > 0,
                  "dunst and the monitor")

    def dunstctl(self, *args):
        done = subprocess.run(["dunstctl", *args], env=self.env, capture_output=True, text=True, timeout=30)
        return done.stdout.strip() if done.returncode == 0 else None

    def click(self):
        """A user's click on the one notification shown: its default action,
        then it goes away. `dunstctl action` leaves the notification on the
        screen, where a click with the mouse closes it, so the test closes it."""
        self.wait(lambda: self.dunstctl("count", "displayed") == "1", "one notification shown")
        self.dunstctl("action", "0")
        self.dunstctl("close")

    def messages(self, member):
        """The monitored messages named `member`, each as its list of string
        and uint32 arguments (nested ones flattened)."""
        with open(self.log, encoding="utf-8", errors="replace") as file:
            text = file.read()
        found = []
        for block in re.split(r"\n(?=\S)", text):
            if f"member={member}" in block.split("\n", 1)[0]:
                found.append(re.findall(r'^\s+(?:string "(.*)"|uint32 (\d+))$', block, re.M))
        return [[s or n for s, n in arguments] for arguments in found]

    def notified(self, title):
        """The arguments of every Notify call whose summary is `title`."""
        return [arguments for arguments in self.messages("Notify") if arguments[3:4] == [title]]

    def closed_by_call(self):
        """How many notifications were taken back by their sender (reason 3)."""
        return sum(1 for arguments in self.messages("NotificationClosed") if arguments[1:2] == ["3"])

    def wait(self, condition, what, timeout=30):
        try:
            harness.eventually(condition, timeout, what)
        except AssertionError:
            raise AssertionError(f"timed out waiting for {what}; notifications:\n{open(self.log).read()[-3000:]}") from None

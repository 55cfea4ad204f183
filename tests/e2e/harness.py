"""Starts the real app under WebKitWebDriver and drives its page.

Standard library only: a W3C WebDriver client of a few calls, the app's own
HOME per test, and X11 close requests through libX11 (what a window manager
sends when the user clicks the close button).

With CORVALEN_E2E_WAYLAND=1 the app runs on Wayland instead: each HOME gets a
headless weston of its own (wayland.py), the app and the driver get its
WAYLAND_DISPLAY with GDK_BACKEND=wayland and no DISPLAY (so nothing falls back
to X11), and windows, close requests and screenshots go through that
compositor. Helpers that are not the app (the notification service, the
clipboard reader) keep the test environment's X display.
"""

import contextlib
import ctypes
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import wayland

APP = os.environ.get("CORVALEN_APP", "")
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
WAYLAND = os.environ.get("CORVALEN_E2E_WAYLAND") == "1"
# The compositors of the HOMEs alive in this process (Wayland runs only).
_compositors = []


def stop_process(process, timeout=10):
    """Ends a child politely (SIGTERM), forcefully once `timeout` seconds pass."""
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def eventually(check, timeout, what, every=0.05):
    """Calls `check` every `every` seconds until it answers something truthy,
    and answers that; after `timeout` seconds raises AssertionError "timed out
    waiting for `what`" with check's last answer (`what` may be a function,
    called then, to tell the state at the end). An exception of `check` ends
    the wait. A loaded machine is slow, not wrong: timeouts are generous."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what() if callable(what) else what} (last: {value!r})")
        time.sleep(every)


def reserve_port():
    """A loopback socket bound to a port of its own, for a server to be started
    on that port: the caller closes it once the server listens. It is bound
    with SO_REUSEADDR and does not listen, so a server that binds the same way
    (GLib's listeners, as in WebKitWebDriver and WebKit's inspector server)
    takes the port beside it, while nothing else on the machine is given the
    port in between (a port closed before the server starts could be)."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    return s


def _listening(port, timeout, failure):
    """Waits until something accepts connections on the loopback `port`;
    raises WebDriverError(`failure`) after `timeout` seconds."""
    def accepts():
        with contextlib.suppress(OSError):
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        return False
    try:
        eventually(accepts, timeout, f"a server on port {port}")
    except AssertionError:
        raise WebDriverError(failure) from None


class WebDriverError(Exception):
    pass


class TempHome:
    """A fresh HOME with the XDG folders inside it, and a session of its own:
    a runtime folder and a session bus with an unlocked keyring, started when
    the environment is first asked for. One user's desktop, so apps of tests
    running side by side neither hand over to each other (one running copy
    per user) nor share a keyring. Removed at the end."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="corvalen-e2e.")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.runtime, mode=0o700)
        # Further variables for the app (CORVALEN_TEST_* addresses).
        self.extra_env = {}
        self.bus = None
        self._session = []
        self.compositor = None

    @property
    def meetings(self):
        return os.path.join(self.home, "Documents", "Corvalen")

    def env(self):
        env = dict(os.environ)
        env.update(
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
            XDG_STATE_HOME=os.path.join(self.home, ".local", "state"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            XDG_RUNTIME_DIR=self.runtime,
        )
        if self.bus is None:
            self.bus, self._session = start_session_bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        if WAYLAND:
            if self.compositor is None:
                self.compositor = wayland.Weston(env, self.root)
                _compositors.append(self.compositor)
            env.pop("DISPLAY", None)
            env.update(WAYLAND_DISPLAY=wayland.SOCKET, GDK_BACKEND="wayland")
        env.update(self.extra_env)
        return env

    def stderr(self):
        """Where the app's standard error goes (through the driver that starts
        it): nowhere on X11; under Wayland a file that criticals() reads."""
        return open(os.path.join(self.root, "stderr.log") if WAYLAND else os.devnull, "ab")

    def criticals(self):
        """The criticals, and the warnings of GTK and GDK, that the programs
        started with stderr() printed: under Wayland, any is a fault of the
        session. (Warnings of other parts, such as the web process's when
        its bus goes first at the end, are not the display's.)"""
        try:
            with open(os.path.join(self.root, "stderr.log"), encoding="utf-8", errors="replace") as file:
                return [line for line in file
                        if "-CRITICAL **" in line or "Gdk-WARNING **" in line or "Gtk-WARNING **" in line]
        except OSError:
            return []

    def x11_env(self):
        """The HOME's environment on the test environment's X display, for
        the desktop's helpers that are not under test."""
        env = {name: value for name, value in self.env().items() if name not in ("WAYLAND_DISPLAY", "GDK_BACKEND")}
        env["DISPLAY"] = os.environ["DISPLAY"]
        return env

    def remove(self):
        """Stops the HOME's session and removes it. Under Wayland, fails on
        what criticals() finds its programs printed (after the removal)."""
        if self.compositor:
            _compositors.remove(self.compositor)
            self.compositor.stop()
            self.compositor = None
        for process in reversed(self._session):
            stop_process(process)
        self._session = []
        criticals = self.criticals()
        shutil.rmtree(self.root, ignore_errors=True)
        if criticals:
            raise AssertionError("the app's session printed:\n" + "".join(criticals[:20]))


def start_session_bus(env):
    """A session bus with an unlocked keyring (gnome-keyring's Secret Service)
    for the environment `env`; answers its address and the processes to stop
    at the end."""
    env = dict(env)
    env.pop("DISPLAY", None)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    bus.stdout.close()
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    keyring.stdin.write(b"corvalen-test")
    keyring.stdin.close()
    def owned():
        owner = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env=env, capture_output=True, text=True).stdout
        return owner.split()[-1:] == ["true"]
    try:
        eventually(owned, 20, "the test keyring")
    except AssertionError:
        stop_process(keyring)
        stop_process(bus)
        raise
    return env["DBUS_SESSION_BUS_ADDRESS"], [bus, keyring]


class App:
    """One run of the app, started by WebKitWebDriver with --automation."""

    def __init__(self, home, args=("--automation",), app=None, env=None):
        self.home = home
        self._start_driver(env)
        self._open_session({"webkitgtk:browserOptions": {"binary": app or APP, "args": list(args)}})
        self.pid = self._app_pid()

    def _start_driver(self, env=None, *options):
        # The driver's environment is the app's: `env` adds to the HOME's.
        with reserve_port() as reserved, self.home.stderr() as stderr:
            self.port = reserved.getsockname()[1]
            self.driver = subprocess.Popen(
                [DRIVER, f"--port={self.port}", *options],
                env={**self.home.env(), **(env or {})},
                stdout=subprocess.DEVNULL,
                stderr=stderr,
            )
            self.base = f"http://127.0.0.1:{self.port}"
            self.session = None
            _listening(self.port, 20, "WebKitWebDriver did not start")

    def _open_session(self, capabilities):
        try:
            value = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout=60)
        except (OSError, WebDriverError) as error:
            # Whether the app came up at all, and what it logged, for a CI log.
            children = subprocess.run(["pgrep", "-a", "-P", str(self.driver.pid)], capture_output=True,
                                      text=True).stdout.strip()
            raise WebDriverError(f"no session: {error}\nprocesses under the driver: {children or '(none)'}\n"
                                 f"app log, last lines:\n{self._log_tail()}") from None
        self.session = value["sessionId"]
        # Longer than any wait a test script runs itself (the longest, 60 s),
        # so a slow machine ends such a wait by its own deadline and answer.
        self._request("POST", f"/session/{self.session}/timeouts", {"script": 90000})

    def _stop_driver(self):
        stop_process(self.driver)

    def _request(self, method, path, body=None, timeout=100):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise WebDriverError(error.read().decode(errors="replace")) from None

    def _app_pid(self):
        # The driver's only child is the app it started.
        def children():
            return subprocess.run(["pgrep", "-P", str(self.driver.pid)], capture_output=True, text=True).stdout.split()
        try:
            return int(eventually(children, 30, "the app under the driver")[0])
        except AssertionError:
            raise WebDriverError("no app process under the driver") from None

    def script(self, source, *args):
        """Runs `source` as an async function body; `done(value)` answers."""
        wrapped = "const done = arguments[arguments.length - 1];\n" + source
        return self._request(
            "POST", f"/session/{self.session}/execute/async", {"script": wrapped, "args": list(args)}
        )

    def wait_for(self, expression, timeout=30, what=None):
        """Polls the page until `expression` is truthy; returns its value."""
        try:
            return eventually(lambda: self.script(f"done({expression});"), timeout, what or expression)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.diagnosis()}") from None

    def diagnosis(self):
        """What a failed wait leaves behind for whoever reads the test's output
        (often only a CI log): the page's visible messages and the pane's
        meeting, and the app log's last lines."""
        try:
            page = self.script(
                "done({rec: document.getElementById('rec')?.className, message: document.getElementById('rec-msg')?.textContent,"
                " toast: document.getElementById('toast')?.textContent, shown: document.getElementById('detail')?.dataset.id,"
                " state: document.querySelector('#detail .state')?.textContent,"
                " items: [...document.querySelectorAll('#list .item')].slice(0, 3).map((item) => item.dataset.id)})")
        except Exception as error:  # the page may be what failed
            page = f"(page unreadable: {error})"
        return f"page: {page}\napp log, last lines:\n{self._log_tail()}"

    def _log_tail(self):
        log = os.path.join(self.home.home, ".local", "state", "org.velmarquint.corvalen", "Corvalen.log")
        try:
            with open(log, encoding="utf-8", errors="replace") as file:
                return "".join(file.readlines()[-15:])
        except OSError:
            return "(no log)\n"

    def text(self, css):
        """The text of the first element matching `css`, or None."""
        return self.script("done(document.querySelector(arguments[0])?.textContent ?? null)", css)

    def element(self, css):
        found = self._request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        """A real click (pointer events at the element's centre)."""
        self._request("POST", f"/session/{self.session}/element/{self.element(css)}/click", {})

    def type_text(self, css, text):
        self._request("POST", f"/session/{self.session}/element/{self.element(css)}/value", {"text": text})

    def reload(self):
        self._request("POST", f"/session/{self.session}/refresh", {})

    def set_window_size(self, width, height):
        self._request("POST", f"/session/{self.session}/window/rect", {"width": width, "height": height})

    def screenshot(self, path):
        """The window as the X server shows it (ImageMagick's import). Tests
        running side by side share one X display without a window manager,
        and a window that another one covers reads back black: it is raised
        first, and read again until it has been painted (at most 5 s).
        Under Wayland, the whole output of the HOME's own compositor, with
        "wayland-" before the file's name (beside the X11 run's)."""
        if WAYLAND:
            folder, name = os.path.split(path)
            return self.home.compositor.screenshot(os.path.join(folder, "wayland-" + name))
        window = str(self.window())
        subprocess.run(["xdotool", "windowraise", window], check=False, timeout=30)
        def painted():
            subprocess.run(["import", "-window", window, path], check=True, timeout=30)
            maxima = subprocess.run(["convert", path, "-format", "%[fx:maxima]", "info:"],
                                    capture_output=True, text=True, timeout=30).stdout.strip()
            return maxima not in ("0", "")
        # A window still black after that is shot as it is.
        with contextlib.suppress(AssertionError):
            eventually(painted, 5, "the window painted")

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge. Returns ("ok", compact
        JSON text of the result) or ("error", message)."""
        return tuple(
            self.script(
                """
                const [command, args] = arguments;
                import("./bridge.js")
                  .then((bridge) => args === null ? bridge.invoke(command) : bridge.invoke(command, args))
                  .then((value) => done(["ok", JSON.stringify(value)]),
                        (error) => done(["error", error instanceof Error ? error.message : "not an Error: " + String(error)]));
                """,
                command,
                args,
            )
        )

    def listen(self, event, listeners=2):
        """Registers `listeners` listeners of `event`; each records every payload."""
        self.script(
            """
            const [event, count] = arguments;
            import("./bridge.js").then((bridge) => {
              window.__seen = window.__seen || {};
              for (let i = 0; i < count; i++) {
                const key = event + "#" + i;
                window.__seen[key] = [];
                bridge.listen(event, (payload) => window.__seen[key].push(JSON.stringify(payload)));
              }
              done(null);
            });
            """,
            event,
            listeners,
        )

    def seen(self, event, listener=0):
        return self.script("done((window.__seen || {})[arguments[0]] || []);", f"{event}#{listener}")

    def wait_seen(self, event, count, listener=0, timeout=20):
        """The payloads listener `listener` of `event` recorded, once there are
        `count` (or `timeout` seconds passed: the caller checks them)."""
        with contextlib.suppress(AssertionError):
            eventually(lambda: len(self.seen(event, listener)) >= count, timeout, f"{count} {event} events")
        return self.seen(event, listener)

    def window(self):
        return find_window(self.pid)

    def web_process(self):
        """The pid of the app's WebKitWebProcess (the page's process), or None."""
        children = subprocess.run(["pgrep", "-P", str(self.pid)], capture_output=True, text=True).stdout.split()
        for child in map(int, children):
            try:
                with open(f"/proc/{child}/comm") as comm:
                    if comm.read().strip() == "WebKitWebProces":
                        return child
            except OSError:
                pass
        return None

    def end_session(self):
        if self.session:
            with contextlib.suppress(Exception):
                self._request("DELETE", f"/session/{self.session}", timeout=20)
            self.session = None

    def wait_app_exit(self, timeout=20):
        """Whether the app ended within `timeout` seconds."""
        try:
            return eventually(lambda: not os.path.exists(f"/proc/{self.pid}") or _is_zombie(self.pid), timeout,
                              "the app's end")
        except AssertionError:
            return False

    def close(self):
        self.end_session()
        self.wait_app_exit(10)
        self._stop_driver()


class AttachedApp(App):
    """A run of the app that the test starts itself, with the driver attached
    to it through WebKit's inspector server. The app outlives its WebDriver
    sessions (WebKitWebDriver ends a session whose page crashed, and with it
    an app it started), so a test can attach again with reconnect()."""

    def __init__(self, home, args=("--automation",)):
        self.home = home
        env = home.env()
        with reserve_port() as reserved, home.stderr() as stderr:
            port = reserved.getsockname()[1]
            self.inspector = f"127.0.0.1:{port}"
            env["WEBKIT_INSPECTOR_SERVER"] = self.inspector
            self.process = subprocess.Popen([APP, *args], env=env, stdout=subprocess.DEVNULL, stderr=stderr)
            self.pid = self.process.pid
            _listening(port, 30, "the app's inspector server did not start")
        self._start_driver(None, f"--target={self.inspector}")
        self._open_session({})

    def reconnect(self):
        """A new driver and session on the running app."""
        self.end_session()
        self._stop_driver()
        self._start_driver(None, f"--target={self.inspector}")
        self._open_session({})

    def close(self):
        self.end_session()
        self._stop_driver()
        window = self.window()
        if window:
            request_close(window)
        if not self.wait_app_exit(10):
            self.process.kill()
        self.process.wait()


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# --- X11: find the window, ask it to close as a window manager would.


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33


def _xlib():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
        ctypes.POINTER(ctypes.c_uint),
    ]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
    ]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
    return x


# Windows of other apps on the shared display come and go while a test looks
# at them; Xlib's default error handler would end the test's process on the
# BadWindow of one that went away between XQueryTree and the next request.
# Such a window simply has no name or pid.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


@contextlib.contextmanager
def _display():
    x = _xlib()
    x.XSetErrorHandler(_X_ERROR_HANDLER)
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        yield x, display
    finally:
        x.XCloseDisplay(display)


def _window_name(x, display, window):
    """The window's title: _NET_WM_NAME (UTF-8), which GTK sets for any
    title, else WM_NAME, which holds a title in Latin-1 only."""
    utf8 = x.XInternAtom(display, b"UTF8_STRING", False)
    actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
    items, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    status = x.XGetWindowProperty(display, window, x.XInternAtom(display, b"_NET_WM_NAME", False), 0, 1024, False,
                                  utf8, ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(items),
                                  ctypes.byref(after), ctypes.byref(data))
    if status == 0 and data:
        try:
            if actual_type.value == utf8 and actual_format.value == 8:
                return ctypes.string_at(data, items.value).decode(errors="replace")
        finally:
            x.XFree(data)
    name = ctypes.c_char_p()
    if x.XFetchName(display, window, ctypes.byref(name)) and name.value is not None:
        text = name.value.decode(errors="replace")
        x.XFree(name)
        return text
    return None


def _window_pid(x, display, window):
    atom = x.XInternAtom(display, b"_NET_WM_PID", False)
    actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
    items, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    status = x.XGetWindowProperty(display, window, atom, 0, 1, False, 6,  # XA_CARDINAL
                                  ctypes.byref(actual_type), ctypes.byref(actual_format),
                                  ctypes.byref(items), ctypes.byref(after), ctypes.byref(data))
    if status != 0 or not data:
        return None
    try:
        return data[0] if items.value else None
    finally:
        x.XFree(data)


class WaylandWindow:
    """A toplevel as its compositor knows it: by its process and title."""

    def __init__(self, compositor, pid, title):
        self.compositor, self.pid, self.title = compositor, pid, title

    def __eq__(self, other):
        return isinstance(other, WaylandWindow) and (self.compositor, self.pid, self.title) == (
            other.compositor, other.pid, other.title)

    def __repr__(self):
        return f"WaylandWindow({self.pid}, {self.title!r})"


def find_window(pid, title="Corvalen"):
    """The top-level window named `title` of process `pid`, or None. Tests run
    in parallel on one display, so the name alone would find others' windows."""
    if WAYLAND:
        for compositor in _compositors:
            if (pid, title) in compositor.toplevels():
                return WaylandWindow(compositor, pid, title)
        return None
    with _display() as (x, display):
        root = x.XDefaultRootWindow(display)
        root_out, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(display, root, ctypes.byref(root_out), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count)):
            return None
        try:
            for i in range(count.value):
                if _window_pid(x, display, children[i]) == pid and _window_name(x, display, children[i]) == title:
                    return children[i]
        finally:
            if children:
                x.XFree(children)
    return None


def request_close(window):
    """Sends WM_DELETE_WINDOW to `window`, as the close button does. Under
    Wayland its compositor sends xdg_toplevel.close to the process's windows."""
    if isinstance(window, WaylandWindow):
        return window.compositor.close(window.pid)
    with _display() as (x, display):
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(display, window, False, 0, ctypes.byref(event))
        x.XFlush(display)


def clipboard(home):
    """The text on the desktop's clipboard: the X display's (xclip), or under
    Wayland the HOME's compositor's."""
    if WAYLAND:
        return home.compositor.paste()
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                          timeout=10).stdout


def press_enter(window):
    """Enter pressed in `window`: under Wayland on the compositor's keyboard,
    for the window it gave the focus; on X11 the window takes the display's
    input focus first (GTK ignores keys sent to a window without it)."""
    if isinstance(window, WaylandWindow):
        return window.compositor.press(wayland.ENTER)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", "Return"], check=True, timeout=30)


def input_focus():
    """The window that has the keyboard focus: without a window manager, the
    one a program last raised and focused (gtk_window_present does both)."""
    with _display() as (x, display):
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        x.XGetInputFocus(display, ctypes.byref(window), ctypes.byref(revert))
        return window.value


def focus_root():
    """Gives the keyboard focus to the root window, away from every program's."""
    with _display() as (x, display):
        x.XSetInputFocus(display, x.XDefaultRootWindow(display), 0, 0)  # RevertToNone, CurrentTime
        x.XFlush(display)
        return x.XDefaultRootWindow(display)

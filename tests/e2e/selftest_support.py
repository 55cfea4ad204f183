"""Stand-ins for the self-test's surroundings: a PulseAudio server of the
test's own (tests run in parallel, and one test's speech must not reach
another's microphone), the fake_backend program, and speech played into the
microphone. Standard library only."""

import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

import harness

FAKE_BACKEND = os.environ.get("CORVALEN_FAKE_BACKEND", "")


class PrivatePulse:
    """A null sink "spk" (speakers) and a source "mic" fed through the null sink
    "micsink", as in tools/test-env, on a private socket. With `tones`, a
    440 Hz tone plays on "spk" and "mic" is an 880 Hz sine source instead.

    With `steady`, both null sinks also get a silent stream of 60 ms latency
    (module-loopback from a null source; streams of server modules are no
    application's captures). Without one, an idle null sink renders in blocks
    of its 2 s default latency: a capture request of 100 ms does not reach it
    through the monitor and the remap source, so a short recording may get
    anything from one fragment to two seconds of either source."""

    def __init__(self, root, tones=False, steady=False):
        self.root = root
        self.socket = os.path.join(root, "pulse", "native")
        os.makedirs(os.path.dirname(self.socket))
        config = os.path.join(root, "pulse.pa")
        with open(config, "w") as file:
            file.write(
                f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
                "load-module module-null-sink sink_name=spk\n"
                + ("load-module module-sine sink=spk frequency=440\n"
                   "load-module module-sine-source source_name=mic frequency=880\n"
                   if tones else
                   "load-module module-null-sink sink_name=micsink\n"
                   "load-module module-remap-source master=micsink.monitor source_name=mic\n")
                + ("load-module module-null-source source_name=hush rate=16000 channels=1\n"
                   + "".join(f"load-module module-loopback source=hush sink={sink} latency_msec=60"
                             " source_dont_move=true sink_dont_move=true\n" for sink in ("micsink", "spk"))
                   if steady and not tones else "")
                + "set-default-sink spk\n"
                "set-default-source mic\n"
            )
        # Its own HOME and runtime folder, or it finds the pid file of the
        # environment's server and refuses to start; off the session bus,
        # where only one server may hold the PulseAudio name.
        runtime = os.path.join(root, "pulse-run")
        os.makedirs(runtime, mode=0o700)
        env = self.client_env()
        env.pop("DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update(HOME=root, XDG_RUNTIME_DIR=runtime)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
             "--log-target=file:" + os.path.join(root, "pulse.log")],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        def answers():
            if self.process.poll() is not None:
                raise RuntimeError("private PulseAudio did not start: it ended")
            return subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0
        try:
            harness.eventually(answers, 20, "private PulseAudio")
        except AssertionError:
            raise RuntimeError("private PulseAudio did not start") from None
        if steady and not tones:
            self._wait_for_the_microphone()

    def _wait_for_the_microphone(self):
        """Returns once "mic" delivers audio: through the loopback, a fresh
        server's first audio comes about two seconds after its start."""
        probe = subprocess.Popen(["parecord", "--raw", "-d", "mic", "--latency-msec=100", "--format=s16le",
                                  "--rate=16000", "--channels=1"], env=self.client_env(), stdout=subprocess.PIPE)
        deadline = threading.Timer(20, probe.kill)
        deadline.start()
        try:
            received = 0
            while received < 3200:  # 0.1 s
                chunk = probe.stdout.read1(3200)
                if not chunk:
                    raise RuntimeError("the private PulseAudio's microphone delivers nothing")
                received += len(chunk)
        finally:
            deadline.cancel()
            probe.kill()
            probe.wait()

    @property
    def server(self):
        return "unix:" + self.socket

    def client_env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["PULSE_SERVER"] = self.server
        return env

    def stop(self):
        harness.stop_process(self.process)


class Speaker:
    """Plays `wav` into `device` over and over until stopped."""

    def __init__(self, pulse, wav, device):
        self.pulse, self.wav, self.device = pulse, wav, device
        self.stopping = threading.Event()
        self.playing = None
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        while not self.stopping.is_set():
            self.playing = subprocess.Popen(["paplay", "-d", self.device, self.wav], env=self.pulse.client_env())
            self.playing.wait()

    def stop(self):
        self.stopping.set()
        with contextlib.suppress(Exception):
            self.playing.terminate()
        self.thread.join(10)


class Backend:
    """The fake_backend program on a free loopback port, logging every request."""

    def __init__(self, root, script=None, demo=False):
        self.log = os.path.join(root, f"backend-{id(self)}.jsonl")
        args = [FAKE_BACKEND, "--log", self.log] + (["--demo"] if demo else [])
        if script is not None:
            path = os.path.join(root, f"script-{id(self)}.json")
            with open(path, "w") as file:
                json.dump(script, file, ensure_ascii=False)
            args += ["--script", path]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            raise RuntimeError("fake_backend did not start")

    def requests(self, path=None):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as file:
            seen = [json.loads(line) for line in file if line.strip()]
        return [r for r in seen if path is None or r["path"] == path]

    def stop(self):
        harness.stop_process(self.process)


def speech(root, name, text):
    """A Korean sentence spoken by espeak-ng, as a WAV file."""
    path = os.path.join(root, name)
    subprocess.run(["espeak-ng", "-v", "ko", "-w", path, text], check=True, capture_output=True)
    return path


class Run:
    """One self-test process: `corvalen-test --selftest ARGS...`."""

    def __init__(self, app, args, env):
        self.started = time.monotonic()
        self.process = subprocess.Popen([app, "--selftest", *args], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pid = self.process.pid

    def wait(self, timeout=120):
        out, err = self.process.communicate(timeout=timeout)
        self.seconds = time.monotonic() - self.started
        self.returncode = self.process.returncode
        self.stdout, self.stderr = out.decode(), err.decode()
        return self


def temp_root():
    return tempfile.mkdtemp(prefix="corvalen-selftest-e2e.")


def remove(root):
    shutil.rmtree(root, ignore_errors=True)

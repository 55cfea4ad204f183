"""Fixture meetings for end-to-end tests of the reading pane: meta.json,
minutes, transcript and recordings written into a test HOME, and what the
test audio server's speakers play, read back from their monitor."""

import json
import os
import subprocess
import time

import harness
import wav_files


def meta(id, status="done", title="주간 회의", seconds=30):
    return {
        "id": id,
        "title": title,
        "started": f"{id[:10]}T{id[11:13]}:{id[13:15]}:00+09:00",
        "seconds": seconds,
        "status": status,
        "stage": "",
        "error": "",
        "warnings": [],
    }


def put_meeting(home, record, summary=None, transcript=None, recordings=None):
    """Writes the meeting's files; `recordings` maps mic.wav/system.wav to bytes."""
    folder = os.path.join(home.meetings, record["id"])
    os.makedirs(folder, exist_ok=True)
    files = {"meta.json": json.dumps(record, ensure_ascii=False, indent=2).encode()}
    if summary is not None:
        files["회의록.md"] = summary.encode()
    if transcript is not None:
        files["받아쓰기.txt"] = transcript.encode()
    files.update(recordings or {})
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    return folder


def sign_in(home):
    """A saved token: the page then opens without the sign-in overlay."""
    folder = os.path.join(home.home, ".config", "org.velmarquint.corvalen")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as file:
        json.dump({"token": "e2e-token", "email": "tester@example.org", "glossary": ""}, file)


def tone(root, name, seconds, frequency=None, before=0.0, after=0.0):
    """Samples (bytes, no header) of a tone of `frequency` Hz (silence when
    None) `seconds` long, with silence before and after, mono 16 kHz 16-bit."""
    path = os.path.join(root, name + ".raw")
    synth = ["synth", str(seconds), "sine", str(frequency), "vol", "0.5"] if frequency else ["trim", "0", str(seconds)]
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", path, *synth,
                    "pad", str(before), str(after)], check=True)
    with open(path, "rb") as file:
        return file.read()


def wav(samples):
    return wav_files.header(len(samples)) + samples


class SpeakerTap:
    """Records the speakers' monitor ("spk.monitor") of a PulseAudio server as
    raw mono 16 kHz 16-bit samples, from now until stop()."""

    RATE = 16000

    def __init__(self, root, env):
        self.path = os.path.join(root, f"tap-{time.monotonic_ns()}.raw")
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["parec", "-d", "spk.monitor", "--raw", "--format=s16le", f"--rate={self.RATE}", "--channels=1",
             "--latency-msec=20"], env=env, stdout=self.file)

    def samples(self):
        with open(self.path, "rb") as file:
            data = file.read()
        return memoryview(data[: len(data) // 2 * 2]).cast("h")

    def quiet(self, seconds=0.3, timeout=30, threshold=2000):
        """Waits until the speakers were silent for `seconds` (what an earlier
        playback left in the server's buffers has drained); returns where."""
        need = int(seconds * self.RATE)
        def silent_until():
            samples = self.samples()
            # need > 0: the count answered is never 0
            return len(samples) if len(samples) >= need and all(abs(s) <= threshold for s in samples[-need:]) else 0
        try:
            return harness.eventually(silent_until, timeout, "silent speakers")
        except AssertionError:
            raise AssertionError(f"the speakers were not silent for {seconds} s within {timeout} s") from None

    BLOCK = RATE // 100  # 10 ms

    def heard(self, seconds, timeout=60, threshold=2000, after=0):
        """Waits until `seconds` of sound were heard from sample `after` on,
        counted in 10 ms blocks that hold a loud sample; returns those blocks
        joined, as raw bytes. A player starved of CPU plays with gaps, which
        are left out, so what is returned is what was played."""
        need = int(seconds * self.RATE) // self.BLOCK
        loud, at = [], after
        def enough():
            nonlocal at
            samples = self.samples()
            while at + self.BLOCK <= len(samples) and len(loud) < need:
                block = samples[at: at + self.BLOCK]
                if max(block) > threshold or -min(block) > threshold:
                    loud.append(block.tobytes())
                at += self.BLOCK
            return len(loud) >= need
        try:
            harness.eventually(enough, timeout, f"{seconds} s of sound")
        except AssertionError:
            raise AssertionError(f"no {seconds} s of sound on the speakers in {timeout} s "
                                 f"({len(self.samples())} samples recorded)") from None
        return b"".join(loud)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.file.close()


def rough_frequency(root, raw):
    """sox's estimate of the main frequency of raw mono 16 kHz 16-bit samples."""
    path = os.path.join(root, f"probe-{time.monotonic_ns()}.raw")
    with open(path, "wb") as file:
        file.write(raw)
    report = subprocess.run(["sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", path, "-n",
                             "stat"], capture_output=True, text=True, check=True).stderr
    for line in report.splitlines():
        if line.startswith("Rough   frequency:") or line.startswith("Rough frequency:"):
            return int(line.split(":")[1])
    raise AssertionError("no frequency in sox's report:\n" + report)

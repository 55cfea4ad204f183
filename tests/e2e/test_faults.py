"""Crash and fault tests of the real app: SIGKILL at random moments of a
meeting's life, and a disk that fills up while recording. The app records from
a PulseAudio server of the test's own, where a tone plays on the speakers and
another stands in for the microphone, so every recording holds sound.

CORVALEN_KILLS sets the number of kills (a few in ./dev test; 50 by hand) and
CORVALEN_KILL_SEED the random sequence (printed, so a failure can be rerun)."""

import contextlib
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import harness
import selftest_support
import wav_files

KILLS = int(os.environ.get("CORVALEN_KILLS", "4"))
MOMENTS = ("start", "recording", "stop", "processing")


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.pulse_root = tempfile.mkdtemp(prefix="corvalen-pulse.")
        self.pulse = selftest_support.PrivatePulse(self.pulse_root, tones=True)
        self.saved_server = os.environ.get("PULSE_SERVER")
        os.environ["PULSE_SERVER"] = self.pulse.server
        self.home = harness.TempHome()
        self.app = None
        self.timer = None

    def tearDown(self):
        if self.app:
            self.app.close()
        if self.saved_server is None:
            os.environ.pop("PULSE_SERVER", None)
        else:
            os.environ["PULSE_SERVER"] = self.saved_server
        self.home.remove()
        self.pulse.stop()
        shutil.rmtree(self.pulse_root, ignore_errors=True)

    def start(self):
        self.app = harness.App(self.home)
        return self.app

    def kill_app(self):
        if self.timer:
            self.timer.join()
            self.timer = None
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.app.pid, signal.SIGKILL)
        self.assertTrue(self.app.wait_app_exit(20))
        self.app.close()
        self.app = None

    def kill_after(self, delay):
        """SIGKILLs the app `delay` seconds from now, from another thread."""

        def kill(pid=self.app.pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)

        self.timer = threading.Timer(delay, kill)
        self.timer.start()

    def invoke_ignoring_death(self, command, args=None):
        """Calls a command while the app may be killed under it."""
        with contextlib.suppress(Exception):
            return self.app.invoke(command, args)
        return None

    def folders(self):
        if not os.path.isdir(self.home.meetings):
            return []
        return sorted(os.listdir(self.home.meetings))

    def check_after_restart(self, known, on_disk):
        """No meeting lost, every meta.json readable, every WAV complete, its
        header covering every byte that was on disk before the kill (what sat
        in the writer's buffer was never written), the killed meeting reprocesses."""
        app = self.app
        answer = app.invoke("list_meetings")
        self.assertEqual(answer[0], "ok", answer)
        listed = {meta["id"]: meta for meta in json.loads(answer[1])}
        self.assertLessEqual(set(known), set(listed), "a meeting was lost")
        for id in self.folders():
            folder = os.path.join(self.home.meetings, id)
            names = set(os.listdir(folder))
            if "meta.json" in names:
                with open(os.path.join(folder, "meta.json"), encoding="utf-8") as file:
                    meta = json.load(file)
                self.assertIn(id, listed, f"{id}: meta.json not listed")
                self.assertIn(meta["status"], ("error", "done", "processing"), id)
            else:
                # Killed during the start, before the record was written: no
                # meeting (nobody lists it), nothing but the audio files it began.
                self.assertLessEqual(names, {"mic.wav", "system.wav"}, id)
                continue
            for name in names & {"mic.wav", "system.wav"}:
                exact, samples, found = wav_files.state(os.path.join(folder, name))
                self.assertTrue(exact, f"{id}/{name}: header does not match the file: {found}")
                before = on_disk.get((id, name), 0)
                self.assertGreaterEqual(wav_files.HEADER_BYTES + 2 * samples, before, f"{id}/{name}: audio lost")
                if before > wav_files.HEADER_BYTES + wav_files.BYTES_PER_SECOND:
                    self.assertGreater(wav_files.loudest(os.path.join(folder, name)), 1000, f"{id}/{name}: silent")
        for id, meta in listed.items():
            if meta["status"] == "error":
                self.assertEqual(app.invoke("reprocess", {"id": id}), ("ok", "null"), id)
        return listed

    def test_sigkill_at_random_moments_loses_no_meeting(self):
        seed = int(os.environ.get("CORVALEN_KILL_SEED", str(int(time.time()))))
        print(f"kill seed {seed}, {KILLS} kills", flush=True)
        rng = random.Random(seed)
        known, on_disk, files_checked = set(), {}, 0
        app = self.start()
        for kill in range(KILLS):
            moment = MOMENTS[kill % len(MOMENTS)] if kill < len(MOMENTS) else rng.choice(MOMENTS)
            if moment == "start":
                self.kill_after(rng.uniform(0.0, 0.4))
                self.invoke_ignoring_death("start_recording", {"title": f"kill {kill}"})
            else:
                answer = app.invoke("start_recording", {"title": f"kill {kill}"})
                self.assertEqual(answer[0], "ok", answer)
                id = json.loads(answer[1])["id"]
                known.add(id)
                time.sleep(rng.uniform(0.5, 4.0))
                if moment == "stop":
                    self.kill_after(rng.uniform(0.0, 0.3))
                    self.invoke_ignoring_death("stop_recording")
                elif moment == "processing":
                    self.assertEqual(app.invoke("stop_recording")[0], "ok")
                    time.sleep(rng.uniform(0.0, 0.3))
                if moment in ("recording", "processing"):
                    for name in ("mic.wav", "system.wav"):
                        with contextlib.suppress(OSError):
                            on_disk[(id, name)] = os.path.getsize(os.path.join(self.home.meetings, id, name))
            self.kill_app()

            app = self.start()
            known |= set(self.check_after_restart(known, on_disk))
            files_checked += sum(len(os.listdir(os.path.join(self.home.meetings, id))) for id in self.folders())
        # Reached only when every check passed: nothing lost, nothing unreadable.
        print(f"kills {KILLS}, meetings {len(known)}, files checked {files_checked}, lost 0, unreadable 0",
              flush=True)

    def test_a_full_disk_during_a_recording_is_reported_and_keeps_the_audio(self):
        other = "2024-05-01 0900 다른 회의"
        folder = os.path.join(self.home.meetings, other)
        os.makedirs(folder)
        files = {
            "meta.json": json.dumps({"id": other, "title": "다른 회의", "started": "2024-05-01T09:00:00+09:00",
                                     "seconds": 3, "status": "done", "stage": "", "error": "",
                                     "warnings": []}, ensure_ascii=False, indent=2).encode(),
            "mic.wav": b"RIFF" + bytes(40) + bytes(range(256)) * 10,
        }
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)

        app = self.start()
        # Room for about three seconds of audio per file.
        limit = wav_files.HEADER_BYTES + 3 * wav_files.BYTES_PER_SECOND
        subprocess.run(["prlimit", f"--pid={app.pid}", f"--fsize={limit}"], check=True)
        answer = app.invoke("start_recording", {"title": "꽉 찬 디스크"})
        self.assertEqual(answer[0], "ok", answer)
        id = json.loads(answer[1])["id"]
        paths = [os.path.join(self.home.meetings, id, name) for name in ("mic.wav", "system.wav")]
        # A file at the limit has had a write cut short there; the writer's next
        # write, already under way, fails, and the stop reports it.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and min(map(os.path.getsize, paths)) < limit:
            time.sleep(0.2)
        self.assertEqual([os.path.getsize(path) for path in paths], [limit, limit])
        self.assertEqual(json.loads(app.invoke("status")[1])["recording"], True)

        answer = app.invoke("stop_recording")
        self.assertEqual(answer[0], "ok", answer)
        meta = json.loads(answer[1])
        self.assertEqual(meta["warnings"], ["파일 쓰기: mic.wav: File too large", "파일 쓰기: system.wav: File too large"])
        self.assertEqual(app.invoke("status")[0], "ok")  # still running
        for name in ("mic.wav", "system.wav"):
            path = os.path.join(self.home.meetings, id, name)
            exact, samples, found = wav_files.state(path)
            self.assertTrue(exact, f"{name}: {found}")
            self.assertGreaterEqual(samples, (limit - wav_files.HEADER_BYTES - 8192) // 2, name)
            self.assertGreater(wav_files.loudest(path), 1000, name)
        for name, data in files.items():
            with open(os.path.join(folder, name), "rb") as file:
                self.assertEqual(file.read(), data, name)


if __name__ == "__main__":
    unittest.main()

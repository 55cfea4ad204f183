"""Crash and fault tests of the real app: SIGKILL at random moments of a
meeting's life, a disk that fills up while recording and a read-only one,
the window closed while a meeting is processed. The app records from
a PulseAudio server of the test's own, where a tone plays on the speakers and
another stands in for the microphone, so every recording holds sound.

CORVALEN_KILLS sets the least number of kills (8 in ./dev test; 50 by hand;
more follow until every phase of a meeting's life has been hit) and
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

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")

# At least this many kills; more follow until every phase has been hit once.
KILLS = int(os.environ.get("CORVALEN_KILLS", "8"))
MAX_KILLS = max(KILLS, 30)

# The phases a kill can hit, as the disk shows them once the app is dead.
BEFORE_FOLDER = "before the folder"
BEFORE_META = "folder, no meta.json"
RECORDING = "recording"
STOPPING = "stopping"
UPLOADING = "processing: uploading"
WRITING = "processing: transcript/minutes"
DONE = "after processing"  # possible, not required
PHASES = (BEFORE_FOLDER, BEFORE_META, RECORDING, STOPPING, UPLOADING, WRITING)
INTERRUPTED = (RECORDING, STOPPING, UPLOADING, WRITING)

# Two texts without a common pair of letters, so neither reads as the other's echo.
HEARD = ("끊겨도 남은 회의", "다시 정리합니다")
MINUTES = "# 끊긴 회의\n- 다시 정리됨\n"
# The uploads hear the two texts in turn: a meeting's two tracks, one each.
# The pauses widen the windows of the uploads and of the transcript written
# while the minutes are awaited.
BACKEND = {
    "/transcribe": {"in_turn": [
        {"delay_ms": 400, "body": {"segments": [{"start": 0.1, "end": 0.9, "text": text}]}} for text in HEARD]},
    "/summarize": {"delay_ms": 1500, "body": {"markdown": MINUTES}},
}
WAVS = ("mic.wav", "system.wav")
SPEAKERS = {"mic.wav": "나", "system.wav": "상대"}


def window_shown(pid):
    """Whether process `pid` shows its window (mapped and viewable)."""
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Corvalen$"],
                           capture_output=True, text=True, timeout=30).stdout.split()
    return bool(found)


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.pulse_root = tempfile.mkdtemp(prefix="corvalen-pulse.")
        self.pulse = selftest_support.PrivatePulse(self.pulse_root, tones=True)
        self.saved_server = os.environ.get("PULSE_SERVER")
        os.environ["PULSE_SERVER"] = self.pulse.server
        self.home = harness.TempHome()
        self.app = None
        self.backend = None
        self.timer = None

    def tearDown(self):
        if self.timer:
            self.timer.join()
        if self.app:
            self.app.close()
        if self.backend:
            self.backend.stop()
            self.backend.process.stdout.close()
        if self.saved_server is None:
            os.environ.pop("PULSE_SERVER", None)
        else:
            os.environ["PULSE_SERVER"] = self.saved_server
        self.home.remove()
        self.pulse.stop()
        shutil.rmtree(self.pulse_root, ignore_errors=True)

    def start(self, app=None):
        env = {"CORVALEN_TEST_BACKEND_URL": self.backend.url} if self.backend else None
        self.app = harness.App(self.home, app=app, env=env)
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

    def kill_when(self, ready, delay):
        """SIGKILLs the app `delay` seconds after `ready()` first holds,
        from another thread that looks every millisecond."""

        def kill(pid=self.app.pid):
            with contextlib.suppress(AssertionError):  # killed anyway after a minute
                harness.eventually(ready, 60, "the moment to kill", every=0.001)
            time.sleep(delay)
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)

        self.timer = threading.Thread(target=kill)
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

    def path(self, id, name):
        return os.path.join(self.home.meetings, id, name)

    def meta(self, id):
        with open(self.path(id, "meta.json"), encoding="utf-8") as file:
            return json.load(file)

    def sizes(self, id):
        """The sizes of the meeting's WAV files on disk now."""
        found = {}
        for name in WAVS:
            with contextlib.suppress(OSError):
                found[name] = os.path.getsize(self.path(id, name))
        return found

    def wait_for_files(self, id, seconds):
        """Until both WAV files hold `seconds` of audio."""
        wanted = wav_files.HEADER_BYTES + seconds * wav_files.BYTES_PER_SECOND
        harness.eventually(lambda: len(self.sizes(id)) == 2 and min(self.sizes(id).values()) >= wanted, 60,
                           lambda: f"{id}: the recording to grow: {self.sizes(id)}", every=0.02)

    def wait_for_tone(self, id):
        """Until both WAV files hold a loud sample: a source that starts late
        (the loopback, on a busy machine) is written as silence until then."""
        harness.eventually(lambda: all(wav_files.loudest(self.path(id, name)) > 1000 for name in WAVS), 60,
                           f"{id}: a tone in both recordings")

    def record(self, rng, kill):
        answer = self.app.invoke("start_recording", {"title": f"kill {kill}"})
        self.assertEqual(answer[0], "ok", answer)
        id = json.loads(answer[1])["id"]
        # Well over the shortest chunk (1 s) of tone on both tracks, so a
        # reprocessing has speech to upload from each even when the loopback
        # started late and a kill or stop cut the last capture fragment.
        self.wait_for_files(id, 1.0)
        self.wait_for_tone(id)
        longest = max(self.sizes(id).values()) - wav_files.HEADER_BYTES
        self.wait_for_files(id, longest / wav_files.BYTES_PER_SECOND + rng.uniform(1.5, 3.0))
        return id

    def aim(self, phase, rng, kill, on_disk):
        """Drives the app towards `phase` and kills it there (or near it);
        answers whether a stop was asked for."""
        before = set(self.folders())
        new_folder = lambda: set(self.folders()) - before
        if phase in (BEFORE_FOLDER, BEFORE_META):
            if phase == BEFORE_FOLDER:
                self.kill_when(lambda: True, rng.uniform(0.0, 0.15))
            else:
                self.kill_when(lambda: bool(new_folder()), rng.uniform(0.0, 0.02))
            self.invoke_ignoring_death("start_recording", {"title": f"kill {kill}"})
            return False
        id = self.record(rng, kill)
        if phase == RECORDING:
            on_disk[id] = self.sizes(id)
            self.kill_when(lambda: True, 0.0)
            return False
        if phase == STOPPING:
            on_disk[id] = self.sizes(id)
            self.kill_when(lambda: True, rng.uniform(0.0, 0.12))
            self.invoke_ignoring_death("stop_recording")
            return True
        self.assertEqual(self.app.invoke("stop_recording")[0], "ok")
        on_disk[id] = self.sizes(id)
        if phase == UPLOADING:
            self.kill_when(lambda: True, rng.uniform(0.0, 0.5))
        else:
            written = lambda: os.path.exists(self.path(id, "받아쓰기.txt"))
            self.kill_when(written, rng.uniform(0.0, 1.2))
        return True

    def phase_hit(self, new, stop_asked):
        """The phase the kill hit, from what the dead app left on disk."""
        if not new:
            return BEFORE_FOLDER, None
        id, = new
        if not os.path.exists(self.path(id, "meta.json")):
            return BEFORE_META, id
        status = self.meta(id)["status"]
        if status == "recording":
            return (STOPPING if stop_asked else RECORDING), id
        if status == "processing":
            return (WRITING if os.path.exists(self.path(id, "받아쓰기.txt")) else UPLOADING), id
        self.assertEqual(status, "done", id)
        return DONE, id

    def worth_sending(self, id, name):
        path = self.path(id, name)
        return (os.path.exists(path) and wav_files.state(path)[1] >= wav_files.BYTES_PER_SECOND // 2
                and wav_files.rms(path) >= 60)

    def wait_processed(self, id, before):
        """The record once the run that `reprocess` spawned has ended: the
        command answers before the run writes "processing", so the repaired
        record `before` counts as not yet begun."""
        def ended():
            meta = self.meta(id)
            return meta if meta["status"] != "processing" and meta != before else None
        return harness.eventually(ended, 180, lambda: f"{id}: the run's end: {self.meta(id)}", every=0.1)

    def check_after_restart(self, known, on_disk, killed, aimed, phase):
        """No meeting lost or left "processing", the interrupted one marked
        "정리 안 됨", every WAV file that was on disk still there with a header
        covering every byte that was on disk before the kill, and the
        interrupted meeting processed again to its transcript."""
        app = self.app
        answer = app.invoke("list_meetings")
        self.assertEqual(answer[0], "ok", answer)
        listed = {meta["id"]: meta for meta in json.loads(answer[1])}
        self.assertLessEqual(set(known), set(listed), "a meeting was lost")
        for id in self.folders():
            names = set(os.listdir(os.path.join(self.home.meetings, id)))
            if "meta.json" not in names:
                # Killed during the start, before the record was written: no
                # meeting (nobody lists it), nothing but the audio files it began
                # and, killed inside the record's write, its temporary file.
                self.assertNotIn(id, listed)
                unfinished = {name for name in names if name.startswith(".meta.json.") and name.endswith(".tmp")}
                self.assertLessEqual(names - unfinished, set(WAVS), id)
                continue
            meta = self.meta(id)
            self.assertIn(id, listed, f"{id}: meta.json not listed")
            self.assertIn(meta["status"], ("error", "done"), f"{id}: the start-up repair missed it")
            if id == killed and phase in INTERRUPTED:
                self.assertEqual((meta["status"], meta["stage"]), ("error", "정리 안 됨"), id)
            for name, before in on_disk.get(id, {}).items():
                self.assertIn(name, names, f"{id}/{name}: audio file lost")
                exact, samples, found = wav_files.state(self.path(id, name))
                self.assertTrue(exact, f"{id}/{name}: header does not match the file: {found}")
                self.assertGreaterEqual(wav_files.HEADER_BYTES + 2 * samples, before, f"{id}/{name}: audio lost")
                if before > wav_files.HEADER_BYTES + wav_files.BYTES_PER_SECOND:
                    self.assertGreater(wav_files.loudest(self.path(id, name)), 1000, f"{id}/{name}: silent")
        if killed in listed and phase in INTERRUPTED:
            # A track is sent when it holds a chunk worth sending: at least a
            # second, not silence (RMS 60). A meeting the test recorded holds
            # seconds of tone on both; a start killed later than aimed may
            # hold less on one track (the loopback starts late), and its
            # reprocess then hears only the other.
            expected = {SPEAKERS[name] for name in WAVS if self.worth_sending(killed, name)}
            if aimed in INTERRUPTED:
                self.assertEqual(expected, set(SPEAKERS.values()), (killed, self.sizes(killed)))
            repaired = self.meta(killed)
            self.assertEqual(app.invoke("reprocess", {"id": killed}), ("ok", "null"), killed)
            meta = self.wait_processed(killed, repaired)
            self.assertEqual((meta["status"], meta["stage"], meta["error"]), ("done", "", ""), killed)
            with open(self.path(killed, "받아쓰기.txt"), encoding="utf-8") as file:
                lines = [line.split("] ", 1)[1] for line in file.read().splitlines()]
            # One line from each track sent, each hearing its own text.
            self.assertEqual(sorted(line.split(": ", 1)[0] for line in lines), sorted(expected), (phase, lines))
            self.assertEqual(len({line.split(": ", 1)[1] for line in lines} & set(HEARD)), len(expected),
                             (phase, lines))
            with open(self.path(killed, "회의록.md"), encoding="utf-8") as file:
                self.assertEqual(file.read(), MINUTES, killed)
        return listed

    def test_sigkill_at_random_moments_loses_no_meeting(self):
        seed = int(os.environ.get("CORVALEN_KILL_SEED", str(int(time.time()))))
        print(f"kill seed {seed}, at least {KILLS} kills", flush=True)
        started = time.monotonic()
        rng = random.Random(seed)
        self.backend = selftest_support.Backend(self.pulse_root, BACKEND)
        known, on_disk, files_checked, hits = set(), {}, 0, []
        self.start(TEST_APP)
        while len(hits) < KILLS or not set(PHASES) <= {hit for _, hit in hits}:
            self.assertLess(len(hits), MAX_KILLS, f"phases never hit in {MAX_KILLS} kills (seed {seed}): "
                            f"{sorted(set(PHASES) - {hit for _, hit in hits})}")
            missing = [phase for phase in PHASES if phase not in {hit for _, hit in hits}]
            aimed = missing[0] if missing else rng.choice(PHASES)
            before = set(self.folders())
            stop_asked = self.aim(aimed, rng, len(hits), on_disk)
            self.kill_app()
            phase, killed = self.phase_hit(set(self.folders()) - before, stop_asked)
            hits.append((aimed, phase))
            print(f"kill {len(hits) - 1}: aimed at {aimed}, hit {phase}, files {self.sizes(killed) if killed else {}}",
                  flush=True)
            if killed:
                # What the dead app left is what a restart must keep.
                for name, size in self.sizes(killed).items():
                    on_disk.setdefault(killed, {})[name] = max(size, on_disk.get(killed, {}).get(name, 0))
                if os.path.exists(self.path(killed, "meta.json")):
                    known.add(killed)

            self.start(TEST_APP)
            known |= set(self.check_after_restart(known, on_disk, killed, aimed, phase))
            files_checked += sum(len(os.listdir(os.path.join(self.home.meetings, id))) for id in self.folders())
        # Reached only when every check passed: nothing lost, nothing unreadable.
        print(f"\n{'kill':>4}  {'aimed at':<32}  hit", flush=True)
        for number, (aimed, phase) in enumerate(hits):
            print(f"{number:>4}  {aimed:<32}  {phase}", flush=True)
        print(f"kills {len(hits)}, meetings {len(known)}, files checked {files_checked}, lost 0, unreadable 0, "
              f"{time.monotonic() - started:.0f} s", flush=True)

    # --- a disk that is full or read-only: a small tmpfs on the documents folder

    def mount_documents(self, size):
        """A tmpfs of `size` bytes as the documents folder, where the meetings
        live. Mounting needs root (CI runs as root); elsewhere the test says so
        and skips, and CI=true fails it."""
        documents = os.path.join(self.home.home, "Documents")
        os.makedirs(documents)
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                self.fail("CI runs as root so that the app can be given a full or read-only disk")
            self.skipTest("the environment cannot provide it: mounting a disk for the app needs root")
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0777", "tmpfs", documents], check=True)
        self.addCleanup(subprocess.run, ["umount", "--lazy", documents], check=False)
        return documents

    def make_other_meeting(self):
        """A finished meeting already on the disk; it must stay as it is."""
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
        return other, files

    def assert_unchanged(self, id, files):
        for name, data in files.items():
            with open(self.path(id, name), "rb") as file:
                self.assertEqual(file.read(), data, name)

    def test_a_full_disk_during_a_recording_is_reported_and_keeps_the_audio(self):
        documents = self.mount_documents(512 * 1024)
        other, files = self.make_other_meeting()
        # Room the user frees once the disk is full, so that the stop can write the record.
        ballast = os.path.join(documents, "ballast")
        with open(ballast, "wb") as file:
            file.write(bytes(64 * 1024))

        app = self.start()
        answer = app.invoke("start_recording", {"title": "꽉 찬 디스크"})
        self.assertEqual(answer[0], "ok", answer)
        id = json.loads(answer[1])["id"]
        paths = [self.path(id, name) for name in WAVS]
        # A writer that meets the full disk sets its header to the samples on
        # disk and stops: the disk is full, both headers match their files and
        # neither file grows for a second (a running writer adds a block every
        # quarter second).
        def stopped_at_the_full_disk():
            before = self.sizes(id)
            time.sleep(1)  # part of the check: a second without growth
            return (os.statvfs(documents).f_bavail == 0 and self.sizes(id) == before
                    and all(wav_files.state(p)[0] and os.path.getsize(p) > wav_files.HEADER_BYTES for p in paths))
        harness.eventually(stopped_at_the_full_disk, 120,
                           lambda: f"the writers to meet the full disk: {self.sizes(id)}", every=0)
        self.assertEqual(json.loads(app.invoke("status")[1])["recording"], True)
        os.remove(ballast)

        answer = app.invoke("stop_recording")
        self.assertEqual(answer[0], "ok", answer)
        meta = json.loads(answer[1])
        self.assertEqual(meta["warnings"], ["저장 공간이 없음: mic.wav: No space left on device",
                                            "저장 공간이 없음: system.wav: No space left on device"])
        self.assertEqual(self.meta(id)["warnings"], meta["warnings"])
        self.assertEqual(app.invoke("status")[0], "ok")  # still running
        for path in paths:
            exact, samples, found = wav_files.state(path)
            self.assertTrue(exact, f"{path}: {found}")
            self.assertGreater(samples, wav_files.BYTES_PER_SECOND // 2, path)  # the disk held seconds of audio
            self.assertGreater(wav_files.loudest(path), 1000, path)
        self.assert_unchanged(other, files)

    def private_disk_app(self, size):
        """The app on a tmpfs of `size` bytes as its documents folder, mounted
        in a mount namespace of the app's own (unshare -m), so no mount of the
        machine changes. The test reaches that disk through the app's root,
        /proc/PID/root. Needs root, like mount_documents."""
        documents = os.path.join(self.home.home, "Documents")
        os.makedirs(documents)
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                self.fail("CI runs as root so that the app can be given a disk of its own")
            self.skipTest("the environment cannot provide it: mounting a disk for the app needs root")
        wrapper = os.path.join(self.home.root, "on-small-disk")
        with open(wrapper, "w") as file:
            # unshare and both shells exec: the app keeps the pid the driver started.
            file.write("#!/bin/sh\n"
                       f"exec unshare -m --propagation private sh -c 'mount -t tmpfs -o size={size},mode=0777 "
                       f"tmpfs \"$0\" && exec \"$@\"' '{documents}' '{TEST_APP}' \"$@\"\n")
        os.chmod(wrapper, 0o755)
        app = self.start(app=wrapper)
        disk = f"/proc/{app.pid}/root{documents}"
        harness.eventually(lambda: os.statvfs(disk).f_blocks * os.statvfs(disk).f_frsize <= 2 * size, 20,
                           "the app's disk mounted")
        return app, disk

    def wait_run_ended(self, app, seen_before):
        """Until a "meeting" event after the first `seen_before` ones tells a
        run's end (a status other than "processing")."""
        harness.eventually(
            lambda: any(json.loads(m)["status"] != "processing" for m in app.seen("meeting")[seen_before:]), 120,
            lambda: f"the run's end: {app.seen('meeting')}", every=0.1)

    def test_a_disk_that_fills_while_recording_is_shown_at_once_and_strands_no_meeting(self):
        self.backend = selftest_support.Backend(self.pulse_root, script=BACKEND)
        app, disk = self.private_disk_app(640 * 1024)
        meetings = os.path.join(disk, "Corvalen")
        # Room the user frees later, from outside the app.
        ballast = os.path.join(disk, "ballast")
        with open(ballast, "wb") as file:
            file.write(bytes(64 * 1024))
        app.wait_for("document.readyState === 'complete' && !!document.getElementById('rec')")
        app.listen("meeting", 1)
        answer = app.invoke("start_recording", {"title": "꽉 차는 디스크"})
        self.assertEqual(answer[0], "ok", answer)
        id = json.loads(answer[1])["id"]
        app.wait_for("document.getElementById('rec').classList.contains('on')")
        paths = [os.path.join(meetings, id, name) for name in WAVS]

        # From the moment the disk is full, the bar says so within a second,
        # in words, while the recording goes on.
        harness.eventually(lambda: os.statvfs(disk).f_bavail == 0, 120, "the disk to fill up", every=0.01)
        full_at = time.monotonic()
        shown = app.wait_for("(() => { const m = document.getElementById('rec-msg');"
                             " return !m.hidden && m.textContent.startsWith('저장 공간이 없음: ') && m.textContent; })()",
                             timeout=30, what="the bar's words for the full disk")
        latency = time.monotonic() - full_at
        print(f"full disk shown after {latency:.2f} s: {shown}", flush=True)
        self.assertIn("No space left on device", shown)
        # The aim is a second (the writer fails at its next 8 KB, the feed
        # reads every 100 ms); the margin is for a loaded machine's round trips.
        self.assertLess(latency, 2.0)
        self.assertEqual(json.loads(app.invoke("status")[1])["recording"], True)

        # The stop ends the recording although its record cannot be written.
        answer = app.invoke("stop_recording")
        self.assertEqual(answer[0], "ok", answer)
        stopped = json.loads(answer[1])
        self.assertIn("저장 공간이 없음: mic.wav: No space left on device", stopped["warnings"])
        self.assertIn("저장 공간이 없음: system.wav: No space left on device", stopped["warnings"])
        # Never "recording" again, neither listed nor read, and the run ends.
        listed = {m["id"]: m for m in json.loads(app.invoke("list_meetings")[1])}
        self.assertEqual(listed[id]["status"], "processing", listed[id])
        self.wait_run_ended(app, 0)
        listed = {m["id"]: m for m in json.loads(app.invoke("list_meetings")[1])}
        self.assertEqual(listed[id]["status"], "error", listed[id])
        read = json.loads(app.invoke("read_meeting", {"id": id})[1])["meta"]
        self.assertEqual(read["status"], listed[id]["status"])
        # The stop's answer alone tells that its record could not be written then.
        self.assertEqual(stopped["warnings"][-1], "meta.json: No space left on device")
        self.assertEqual(read["warnings"], stopped["warnings"][:-1])
        # What was written stays readable: both headers match their data.
        for path in paths:
            exact, samples, found = wav_files.state(path)
            self.assertTrue(exact, f"{path}: {found}")
            self.assertGreater(samples, wav_files.BYTES_PER_SECOND // 2, path)

        # Redo at once, disk still full: it runs (and fails on the full disk again).
        before = len(app.seen("meeting"))
        self.assertEqual(app.invoke("reprocess", {"id": id}), ("ok", "null"))
        self.wait_run_ended(app, before)

        # Space freed: the record kept in memory reaches the disk, and the
        # meeting deletes.
        os.remove(ballast)
        listed = {m["id"]: m for m in json.loads(app.invoke("list_meetings")[1])}
        with open(os.path.join(meetings, id, "meta.json"), encoding="utf-8") as file:
            on_disk = json.load(file)
        self.assertEqual(on_disk["status"], listed[id]["status"])
        self.assertIn("저장 공간이 없음: mic.wav: No space left on device", on_disk["warnings"])
        answer = app.invoke("delete_meeting", {"id": id, "audio_only": False, "permanent": False})
        if answer == ("ok", '"trash_unavailable"'):
            answer = app.invoke("delete_meeting", {"id": id, "audio_only": False, "permanent": True})
        self.assertEqual(answer, ("ok", '"deleted"'))
        self.assertFalse(os.path.exists(os.path.join(meetings, id)))

    # --- closing the window while a meeting is processed

    def wait_shown(self, pid, shown):
        harness.eventually(lambda: window_shown(pid) == shown, 30, f"the window {'' if shown else 'not '}shown")

    def wait_status(self, id, status):
        harness.eventually(lambda: self.meta(id)["status"] == status, 120, lambda: f"{id}: {status}, not {self.meta(id)}")

    def test_closing_while_a_meeting_is_processed_finishes_the_run_before_the_app_ends(self):
        # The minutes take a while, so the window is closed during them.
        self.backend = selftest_support.Backend(self.pulse_root, script={
            "/transcribe": BACKEND["/transcribe"],
            "/summarize": {"delay_ms": 5000, "body": {"markdown": MINUTES}}})
        app = self.start(TEST_APP)
        answer = app.invoke("start_recording", {"title": "닫고 가기"})
        self.assertEqual(answer[0], "ok", answer)
        id = json.loads(answer[1])["id"]
        self.wait_for_files(id, 1.0)
        self.wait_for_tone(id)
        self.wait_for_files(id, 2.0)
        self.assertEqual(app.invoke("stop_recording")[0], "ok")
        window = app.window()
        self.wait_shown(app.pid, True)

        # Closed during the run: the window goes at once, the process stays.
        harness.request_close(window)
        self.wait_shown(app.pid, False)
        self.assertEqual(self.meta(id)["status"], "processing")
        self.assertFalse(app.wait_app_exit(0.5), "the app ended during the run")
        # A start meanwhile shows the window again, through the running copy.
        second = subprocess.run([TEST_APP], env={**self.home.env(), "CORVALEN_TEST_BACKEND_URL": self.backend.url},
                                capture_output=True, text=True, timeout=60)
        self.assertEqual((second.returncode, second.stderr), (0, ""), second)
        self.wait_shown(app.pid, True)
        # The run finishes; the window shown again keeps the app until it is closed.
        self.wait_status(id, "done")
        self.assertFalse(app.wait_app_exit(0.5), "the app ended with its window shown")
        harness.request_close(window)
        self.assertTrue(app.wait_app_exit(), "the app did not end after an idle close")
        app.close()

        # Closed during a run and not shown again: the run ends "done", then the app.
        app = self.start(TEST_APP)
        before = self.meta(id)
        self.assertEqual(app.invoke("reprocess", {"id": id}), ("ok", "null"))
        harness.eventually(lambda: (meta := self.meta(id)) != before and meta["stage"] == "회의록 정리 중", 60,
                           lambda: f"{id}: the minutes: {self.meta(id)}")
        harness.request_close(app.window())
        self.wait_shown(app.pid, False)
        self.assertEqual(self.meta(id)["status"], "processing")
        self.assertTrue(app.wait_app_exit(120), "the app did not end after its run")
        meta = self.meta(id)
        self.assertEqual((meta["status"], meta["stage"], meta["error"]), ("done", "", ""))
        with open(self.path(id, "회의록.md"), encoding="utf-8") as file:
            self.assertEqual(file.read(), MINUTES)

    def test_a_read_only_disk_refuses_a_recording_and_a_rename_with_the_reason(self):
        documents = self.mount_documents(256 * 1024)
        other, files = self.make_other_meeting()
        subprocess.run(["mount", "-o", "remount,ro", documents], check=True)

        app = self.start()
        answer = app.invoke("start_recording", {"title": "읽기 전용"})
        self.assertEqual(answer[0], "error", answer)
        self.assertRegex(answer[1], r"^\d{4}-\d\d-\d\d \d{4} 읽기 전용: Read-only file system$")
        self.assertEqual(app.invoke("rename_meeting", {"id": other, "title": "새 이름"}),
                         ("error", "meta.json: Read-only file system"))
        self.assertEqual(json.loads(app.invoke("status")[1])["recording"], False)
        self.assertEqual(json.loads(app.invoke("list_meetings")[1])[0]["title"], "다른 회의")
        self.assert_unchanged(other, files)
        self.assertEqual(self.folders(), [other])


if __name__ == "__main__":
    unittest.main()

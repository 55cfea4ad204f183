"""What the page's end-to-end tests share: the fixture meetings a temporary
HOME holds, a signed-in settings file, the backend stand-in with its request
log, and the app started at a fixed size with its page drawn."""

import json
import os
import subprocess
import time
import unittest
import wave

import harness

TEST_APP = os.environ.get("CORVALEN_TEST_APP", "")
FAKE_BACKEND = os.environ.get("CORVALEN_FAKE_BACKEND", "")
SCREENSHOTS = os.environ.get("CORVALEN_SCREENSHOT_DIR", "")

PAGE_READY = "document.getElementById('ver').textContent !== '' && document.querySelector('#list > *') !== null"


def start_backend(home, script, add_cleanup):
    """The backend stand-in answering as `script` says (unscripted paths get
    its default answers); returns its URL and the path of its request log."""
    path = os.path.join(home.root, "backend.json")
    with open(path, "w") as file:
        json.dump(script, file, ensure_ascii=False)
    log = os.path.join(home.root, "backend.log")
    server = subprocess.Popen([FAKE_BACKEND, "--script", path, "--log", log], stdout=subprocess.PIPE, text=True)
    add_cleanup(server.wait, 10)
    add_cleanup(server.terminate)
    return server.stdout.readline().strip(), log


def play_tone(home, seconds, sink, add_cleanup):
    """Plays a tone of `seconds` into the speakers, or into `sink`; returns the player."""
    wav = os.path.join(home.root, f"tone-{sink or 'spk'}.wav")
    if not os.path.exists(wav):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", wav, "synth", str(seconds), "sine", "440",
                        "vol", "0.5"], check=True)
    player = subprocess.Popen(["paplay"] + (["-d", sink] if sink else []) + [wav])
    add_cleanup(player.wait, 30)
    return player


def requests(log, path):
    """The logged requests for `path`, oldest first."""
    if not os.path.exists(log):
        return []
    with open(log) as file:
        return [request for request in map(json.loads, file) if request["path"] == path]


def meta(id, status="done", title="주간 회의", seconds=754, stage="", error="", started=None):
    return {
        "id": id,
        "title": title,
        "started": started or f"{id[:10]}T{id[11:13]}:{id[13:15]}:00+09:00",
        "seconds": seconds,
        "status": status,
        "stage": stage,
        "error": error,
        "warnings": [],
    }


MINUTES = """# 주간 회의 <정리>
## 결정
- [x] 배포 일정 확정
* 다음 주 **발표** 준비
- [ ]
#### 네 개는 문단
"""
TRANSCRIPT = "[00:01] 나: 안녕하세요 <반가워요>\n[00:05] 상대: 네, 시작하죠\n[00:09] 철수: 끼어든 사람 & 목소리\n"


class PageCase(unittest.TestCase):
    """A test with a fresh HOME; the app it starts (`self.app`) is closed at the end."""

    def setUp(self):
        self.home = harness.TempHome()
        self.app = None
        self.started = time.monotonic()

    def tearDown(self):
        if self.app:
            self.app.close()
        self.home.remove()
        print(f"\n{self.id()}: {time.monotonic() - self.started:.1f} s")

    # --- fixtures

    def put(self, id, name, text):
        folder = os.path.join(self.home.meetings, id)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "w") as file:
            file.write(text)

    def put_meeting(self, record, summary=None, transcript=None):
        self.put(record["id"], "meta.json", json.dumps(record, ensure_ascii=False, indent=2))
        if summary is not None:
            self.put(record["id"], "회의록.md", summary)
        if transcript is not None:
            self.put(record["id"], "받아쓰기.txt", transcript)

    def put_silence(self, id, seconds=1):
        """Both recordings of meeting `id`: `seconds` of silence, 16 kHz mono."""
        for name in ("mic.wav", "system.wav"):
            with wave.open(os.path.join(self.home.meetings, id, name), "wb") as file:
                file.setnchannels(1)
                file.setsampwidth(2)
                file.setframerate(16000)
                file.writeframes(bytes(2 * 16000 * seconds))

    def sign_in(self):
        # Accepted as the token while the credential store holds none.
        folder = os.path.join(self.home.home, ".config", "org.velmarquint.corvalen")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as file:
            json.dump({"token": "e2e-token", "email": "tester@example.org", "glossary": ""}, file)

    def start(self, app=None, env=None):
        self.app = harness.App(self.home, app=app, env=env)
        self.app.set_window_size(1240, 760)
        self.app.wait_for(PAGE_READY, what="the drawn page")
        return self.app

    def backend(self, script):
        return start_backend(self.home, script, self.addCleanup)

    def requests(self, log, path):
        return requests(log, path)

"""What the window costs: the real app under Xvfb, measured from /proc over
the app and every process it started (WebKitWebProcess, WebKitNetworkProcess).

Run inside tools/test-env (./dev bench does):
    python3 tests/e2e/window_bench.py --app build/src/app/corvalen [--growth-minutes 20] [--json FILE]

Figures, each with its goal:
  - start to a drawn page: from the app's process start until the page's
    meeting list holds its items and a frame has been drawn since (WebDriver
    polls, so this is an upper bound);
  - Pss of all processes together 10 s after start;
  - idle CPU over 30 s, from 5 s after start (or 2 s after the drawn page,
    when that is later), in % of one core;
  - CPU during a 60 s recording (clicked on the page, to which the core sends
    the "status" event) while sound plays into both recorded sources;
  - Pss and private memory growth while that recording goes on for
    --growth-minutes more (the promise is on private memory: Pss moves when
    other programs sharing the same libraries start or end).
A process that cannot be read, or a recording in which a source stopped or
stored less than the time measured, fails the run instead of giving a figure.
"""

import argparse
import contextlib
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import harness  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
FIXTURE_MEETINGS = 30


def now():
    """Seconds on the clock of /proc/PID/stat's start time."""
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def process_start(pid):
    return _stat(pid)[21] / TICKS


def _stat(pid):
    """Fields of /proc/PID/stat after the command name, numbered as in proc(5)
    (index 0 is field 1)."""
    with open(f"/proc/{pid}/stat") as file:
        text = file.read()
    head, tail = text.rsplit(")", 1)
    return [int(head.split(" ", 1)[0]), head.split("(", 1)[1]] + [
        int(field) if field.lstrip("-").isdigit() else field for field in tail.split()
    ]


def process_tree(root):
    """`root` and all its descendants now alive, as pids."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError, IndexError, ValueError):
            children.setdefault(_stat(int(entry))[3], []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_ticks(pids):
    """(name, utime + stime) per pid."""
    ticks = {}
    for pid in pids:
        with contextlib.suppress(OSError, IndexError):
            fields = _stat(pid)
            ticks[pid] = (fields[1], fields[13] + fields[14])
    return ticks


def cpu_mark(root):
    return cpu_ticks(process_tree(root)), now()


def cpu_since(root, mark):
    """CPU of `root`'s tree since `mark`, in % of one core, in total and by
    process name. A process that started meanwhile counts from zero."""
    before, start = mark
    after = cpu_ticks(process_tree(root))
    elapsed = now() - start
    by_name = {}
    for pid, (name, ticks) in after.items():
        used = ticks - before.get(pid, (name, 0))[1]
        by_name[name] = by_name.get(name, 0) + 100.0 * used / TICKS / elapsed
    return sum(by_name.values()), by_name


def cpu_percent(root, seconds):
    mark = cpu_mark(root)
    time.sleep(seconds)
    return cpu_since(root, mark)


def memory_mb(root):
    """Pss of `root`'s tree in MB, its share by process name, and the tree's
    private memory (what no other process shares; Pss of shared libraries
    shrinks while other programs map them too)."""
    total, private, by_name = 0, 0, {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as file:
                rollup = file.read()
            name = _stat(pid)[1]
        except OSError as error:
            if not os.path.exists(f"/proc/{pid}"):
                continue  # it ended after the tree was listed: no memory left to count
            # A sum without one of the processes would read as a saving.
            raise RuntimeError(f"cannot read the memory of process {pid}: {error}") from None
        for line in rollup.splitlines():
            field, value = line.split()[:2] if len(line.split()) >= 2 else ("", "0")
            if field == "Pss:":
                total += int(value)
                by_name[name] = by_name.get(name, 0) + int(value)
            elif field in ("Private_Clean:", "Private_Dirty:"):
                private += int(value)
    return total / 1024, {name: kb / 1024 for name, kb in by_name.items()}, private / 1024


def sleep_until(instant):
    time.sleep(max(0.0, instant - now()))


def write_fixture_home(home):
    """A signed-in user (else the sign-in overlay covers the window; a token in
    settings.json is taken while the credential store holds none) and
    finished meetings, so the list has something to draw."""
    settings = os.path.join(home.home, ".config", "org.velmarquint.corvalen")
    os.makedirs(settings)
    with open(os.path.join(settings, "settings.json"), "w") as file:
        json.dump({"token": "bench-token", "email": "bench@example.org", "glossary": ""}, file)
    for i in range(FIXTURE_MEETINGS):
        id = f"2024-05-{1 + i % 28:02d} {9 + i % 8:02d}{i % 60:02d} 회의 {i}"
        folder = os.path.join(home.meetings, id)
        os.makedirs(folder)
        meta = {
            "id": id,
            "title": f"회의 {i}",
            "started": f"2024-05-{1 + i % 28:02d}T{9 + i % 8:02d}:{i % 60:02d}:00+09:00",
            "seconds": 600 + 37 * i,
            "status": "done",
            "stage": "",
            "error": "",
            "warnings": [],
        }
        with open(os.path.join(folder, "meta.json"), "w") as file:
            json.dump(meta, file, ensure_ascii=False, indent=2)
        with open(os.path.join(folder, "회의록.md"), "w") as file:
            file.write(f"# 회의 {i}\n\n## 결정\n- [x] 일정 확정\n- [ ] 자료 공유\n")


class Sound:
    """Tones playing without a break into the speakers (what the app records as
    the other side) and into the microphone's feed."""

    def __init__(self, folder):
        self.players = []
        for sink, frequency in (("spk", 440), ("micsink", 660)):
            tone = os.path.join(folder, f"{sink}.wav")
            subprocess.run(
                ["sox", "-n", "-r", "44100", "-c", "2", tone, "synth", "10", "sine", str(frequency), "vol", "0.4"],
                check=True,
            )
            self.players.append(
                subprocess.Popen(
                    ["bash", "-c", 'while paplay -d "$0" "$1"; do :; done', sink, tone], start_new_session=True
                )
            )

    def stop(self):
        for player in self.players:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(player.pid, 9)
            player.wait()


class Recording:
    """The premise of a figure taken while recording: since the last look,
    both sources ran and both files grew by about the time that passed."""

    def __init__(self, app, home):
        self.app = app
        folders = os.listdir(os.path.join(home.home, "Documents", "Corvalen"))
        recording = []
        for id in folders:
            with open(os.path.join(home.home, "Documents", "Corvalen", id, "meta.json"), encoding="utf-8") as file:
                if json.load(file)["status"] == "recording":
                    recording.append(id)
        if len(recording) != 1:
            raise RuntimeError(f"not one meeting recording but {recording}")
        self.paths = [os.path.join(home.home, "Documents", "Corvalen", recording[0], name)
                      for name in ("mic.wav", "system.wav")]
        self.mark()

    def mark(self):
        self.sizes, self.since = [os.path.getsize(path) for path in self.paths], now()

    def check(self):
        status = json.loads(self.app.invoke("status")[1])
        grown = [(os.path.getsize(path) - size) / 32000 for path, size in zip(self.paths, self.sizes)]
        elapsed = now() - self.since
        # The writer's buffer and the header update every 5 s lag behind by a few seconds at most.
        if not (status["mic_ok"] and status["sys_ok"]) or abs(sum(grown) - 2 * elapsed) > 0.1 * 2 * elapsed + 6:
            raise RuntimeError(f"not a recording of both sources: status {status}, "
                               f"{grown[0]:.1f} s and {grown[1]:.1f} s of audio stored in {elapsed:.1f} s")
        self.mark()


def wait_for(app, condition_script, timeout):
    """Polls `condition_script` (a function body returning a truthy value) on the
    page until it holds; returns the moment it was seen to hold."""
    deadline = now() + timeout
    while now() < deadline:
        if app.script(f"done((() => {{ {condition_script} }})())"):
            return now()
        time.sleep(0.02)
    raise TimeoutError(f"the page never showed: {condition_script}")


def list_drawn(app, timeout=60):
    """The moment the list holds its items and a frame has been drawn since."""
    deadline = now() + timeout
    while now() < deadline:
        drawn = app.script(
            """
            const list = document.getElementById("list");
            if (!list || list.querySelectorAll(".item").length < arguments[0]) { done(false); return; }
            requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
            """,
            FIXTURE_MEETINGS,
        )
        if drawn:
            return now()
        time.sleep(0.02)
    raise TimeoutError("the meeting list was never drawn")


def measure(growth_minutes):
    figures = {}
    home = harness.TempHome()
    scratch = tempfile.mkdtemp(prefix="corvalen-bench.")
    app = sound = None
    try:
        write_fixture_home(home)
        app = harness.App(home)
        started = process_start(app.pid)
        drawn = list_drawn(app)
        figures["start"] = drawn - started
        # Where the start-up time goes: the page's navigation start and first
        # paint, on the wall clock, against the process start.
        origin, first_paint = app.script(
            """done([performance.timeOrigin,
                     (performance.getEntriesByName("first-contentful-paint")[0] || {}).startTime]);"""
        )
        boot_epoch = time.time() - now()
        figures["navigation"] = origin / 1000 - boot_epoch - started
        figures["first_paint"] = figures["navigation"] + (first_paint or 0) / 1000

        # Idle from 5 s after start, or later where the start took longer (a
        # loaded machine): the start's own work is not idle time.
        idle_from = max(started + 5, drawn + 2)
        marks = {}
        for instant, what in sorted([(idle_from, "idle"), (started + 10, "memory")]):
            sleep_until(instant)
            marks[what] = cpu_mark(app.pid) if what == "idle" else memory_mb(app.pid)
        figures["pss"], figures["pss_by_process"], figures["private"] = marks["memory"]
        idle = marks["idle"]
        sleep_until(idle[1] + 30)
        figures["idle_cpu"], figures["idle_cpu_by_process"] = cpu_since(app.pid, idle)

        sound = Sound(scratch)
        time.sleep(1)
        app.click("#rec")
        wait_for(app, 'return document.getElementById("rec").classList.contains("on");', 30)
        recording = Recording(app, home)
        figures["recording_cpu"], figures["recording_cpu_by_process"] = cpu_percent(app.pid, 60)
        recording.check()
        base, _, base_private = memory_mb(app.pid)
        time.sleep(growth_minutes * 60)
        grown, _, grown_private = memory_mb(app.pid)
        recording.check()
        figures["pss_growth"] = grown - base
        figures["private_growth"] = grown_private - base_private

        app.click("#rec")
        wait_for(app, 'return !document.getElementById("rec").classList.contains("on");', 60)
    finally:
        if sound:
            sound.stop()
        if app:
            app.close()
        home.remove()
        subprocess.run(["rm", "-rf", scratch])
    return figures


def goal_rows(figures, growth_minutes):
    """(figure, measured, goal, met) for each figure that has a goal. A
    "promise" is this program's own to keep (memory it must not gain while it
    records); an "aim" depends mostly on WebKit and the machine."""
    return [
        ("start to drawn page (upper bound)", f"{figures['start']:.2f} s", "aim < 1 s", figures["start"] < 1),
        ("Pss 10 s after start", f"{figures['pss']:.0f} MB", "aim < 180 MB", figures["pss"] < 180),
        ("idle CPU, 30 s", f"{figures['idle_cpu']:.2f} %", "aim < 0.5 %", figures["idle_cpu"] < 0.5),
        ("CPU recording, 60 s", f"{figures['recording_cpu']:.2f} %", "aim < 3 %", figures["recording_cpu"] < 3),
        # Pss shares every shared page among the processes mapping it, so it
        # grows when another program using WebKit or Mesa exits meanwhile;
        # private memory is the app's alone and carries the promise.
        (f"Pss growth recording, {growth_minutes:g} min", f"{figures['pss_growth']:+.1f} MB", "–", None),
        (
            f"private memory growth recording, {growth_minutes:g} min",
            f"{figures['private_growth']:+.1f} MB",
            "promise < 10 MB",
            figures["private_growth"] < 10,
        ),
    ]


def write_json(path, figures, growth_minutes):
    """The figures and the rows with their goals, for tools/bench-table."""
    rows = [
        {"figure": name, "measured": value, "goal": goal, "met": met}
        for name, value, goal, met in goal_rows(figures, growth_minutes)
    ]
    with open(path, "w") as file:
        json.dump({"rows": rows, "figures": figures}, file, ensure_ascii=False, indent=2)


def report(figures, growth_minutes):
    rows = goal_rows(figures, growth_minutes)
    width = max(len(row[0]) for row in rows)
    print(f"{'window (all processes)':<{width}}  {'measured':>10}  {'goal':>9}")
    for name, value, goal, met in rows:
        verdict = "" if met is None else "ok" if met else "MISSED"
        print(f"{name:<{width}}  {value:>10}  {goal:>9}  {verdict}")
    for title, key, unit in (
        ("Pss by process", "pss_by_process", "MB"),
        ("idle CPU by process", "idle_cpu_by_process", "%"),
        ("recording CPU by process", "recording_cpu_by_process", "%"),
    ):
        shares = ", ".join(f"{name} {value:.1f}" for name, value in sorted(figures[key].items()))
        print(f"{title} ({unit}): {shares}")
    print(
        f"start: navigation at {figures['navigation']:.2f} s, first paint at {figures['first_paint']:.2f} s; "
        f"private memory 10 s after start {figures['private']:.0f} MB, "
        f"its growth while recording {figures['private_growth']:+.1f} MB"
    )
    print(f"CPU in % of one core; {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=os.environ.get("CORVALEN_APP", "build/src/app/corvalen"))
    parser.add_argument("--growth-minutes", type=float, default=2, help="recording time for the Pss growth")
    parser.add_argument("--json", metavar="FILE", help="also write the figures and their goals to FILE")
    options = parser.parse_args()
    harness.APP = os.path.abspath(options.app)
    figures = measure(options.growth_minutes)
    report(figures, options.growth_minutes)
    if options.json:
        write_json(options.json, figures, options.growth_minutes)


if __name__ == "__main__":
    sys.exit(main())

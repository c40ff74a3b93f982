#!/usr/bin/env python3
"""Lives a FidoNet node for many cycles on real programs, then checks its mail.

Run by hand, never in CI:  scripts/soak-node.py [--cycles N] [--minutes M]
[--build DIR] [--seed S] [--keep]

Each cycle, in a node of its own in a scratch directory: crashmail tosses new
mail (packets written by crashwrite); an sbspacer run in one area is let run,
killed, or stopped and continued while the other programs act on its area;
an editor saves messages by rename and in place, the sysop deletes some,
crashmaint PACK renumbers an area; sbspacer-areas pads every area of the
crashmail configuration. Every so often logrotate rotates the run logs, and
one area, on a small file system of its own (a loop-mounted ext4 image, as
root), is filled to its last blocks and emptied again.

The script keeps its own record of every message: its newest text, or that
it was deleted. At the end every live message must be under exactly one
*.msg name, holding its newest text padded; no deleted message back; no
scratch copy or message aside left; no area stopped at a leftover. It prints
its figures: cycles, messages, what was done, the failures met (by kind) and
what the end check found.

An area stopped three cycles in a row at a leftover is sorted out the way a
sysop would, safely (the leftover removed when its message is under a *.msg
name or was deleted, else given a free number): counted, so that the soak
goes on.
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ID_PATTERN = re.compile(rb"SOAKID:(\d+) v(\d+)")
REPORT_PATTERN = re.compile(r"([^\r\n]*?) in module SBSPACER at address ([0-9A-F]{4}):[0-9A-F]{4}")
ATTRIBUTE_OFFSET = 186  # the header's attribute word, as a mail reader sets it
AKA = "2:200/1.0"
FEED = "2:200/2.0"
AREAS = ["a", "b", "small"]
LEFTOVER_EXTENSIONS = (".$$$", ".$m$")


def pad(text):
    """The SEEN-BY block padded: every line of it ends with a space."""
    first = text.find(b"SEEN-BY: ")
    if first < 0:
        return text
    out = bytearray(text[:first])
    at = first
    while True:
        cr = text.find(b"\r", at)
        if cr < 0:
            out += text[at:]
            break
        line = text[at:cr]
        out += line if line.endswith(b" ") else line + b" "
        out += b"\r"
        at = cr + 1
        if text.find(b"SEEN-BY: ", at) < 0 and text.find(b"\x01PATH: ", at) < 0:
            out += text[at:]
            break
    return bytes(out)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def message_id(text):
    found = ID_PATTERN.search(text)
    return int(found.group(1)) if found else None


def kind_of(report):
    """A failure report with its numbers taken out, to count alike ones together."""
    return re.sub(r"\b\d+\.", "N.", report)


class Figures:
    def __init__(self):
        self.counts = collections.Counter()
        self.failures = collections.Counter()  # "who: kind (site)"
        self.end_problems = collections.Counter()
        self.end_details = []
        self.failure_details = []  # what the cycle had done before a run's report

    def failed(self, who, output):
        found = REPORT_PATTERN.search(output)
        if found:
            self.failures[f"{who}: {kind_of(found.group(1))} ({found.group(2)})"] += 1
        else:
            self.failures[f"{who}: {output.strip()[-120:] or 'no report'}"] += 1


class Node:
    def __init__(self, args, figures):
        self.args = args
        self.figures = figures
        self.build = os.path.abspath(args.build)
        self.sbspacer = os.path.join(self.build, "sbspacer")
        self.areas_program = os.path.join(self.build, "sbspacer-areas")
        self.root = tempfile.mkdtemp(prefix="sbspacer-soak-")
        self.mounted = False
        self.expected = {}  # id -> newest bytes, or None once deleted
        self.versions = collections.defaultdict(list)  # id -> every text it had
        self.pending = {}  # id -> area, tossed but not seen stored yet
        self.next_id = 1
        self.filled = False
        self.stuck = collections.Counter()  # area -> cycles in a row stopped at a leftover
        self.run_seconds = 0.01  # how long a run lasts, roughly: where to strike it
        self.cycle_number = 0
        self.done_this_cycle = []  # what the other programs did, for a failure's details
        self.deleted_beside = {}  # id -> the leftovers beside it when it was deleted

    # --- set-up ---------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def area(self, name):
        return self.path("msg", name)

    def set_up(self):
        for d in ["in", "out", "tmp", "pk", "bad", "netmail", "written", "msg/a", "msg/b",
                  "msg/small"]:
            os.makedirs(self.path(d), exist_ok=True)
        self.mount_small_file_system()
        q = lambda name: '"' + self.path(name) + '"'
        lines = [
            'SYSOP "Soak Sysop"', "LOGFILE " + q("crashmail.log"), "LOGLEVEL 1",
            "DUPEFILE " + q("crashmail.dupes") + " 200000", "DUPEMODE IGNORE",
            "INBOUND " + q("in"), "OUTBOUND " + q("out"), "TEMPDIR " + q("tmp"),
            "CREATEPKTDIR " + q("tmp"), "PACKETDIR " + q("pk"), "STATSFILE " + q("crashmail.stats"),
            "IMPORTSEENBY", "AKA " + AKA, 'DOMAIN "FidoNet"', f'NODE {FEED} "" ""',
            f'NETMAIL "NETMAIL" {AKA} MSG ' + q("netmail"), f'AREA "BAD" {AKA} MSG ' + q("bad"),
        ]
        for name in AREAS:
            lines += [f'AREA "SOAK.{name.upper()}" {AKA} MSG ' + q("msg/" + name),
                      f"EXPORT %{FEED}"]
        with open(self.path("crashmail.prefs"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.write_logrotate_config()

    def mount_small_file_system(self):
        if os.geteuid() != 0 or shutil.which("mkfs.ext4") is None:
            print("soak: not root or no mkfs.ext4: the small area is a plain directory")
            return
        image = self.path("small.img")
        with open(image, "wb") as f:
            f.truncate(4 * 1024 * 1024)
        made = subprocess.run(["mkfs.ext4", "-q", "-m", "0", "-N", "2048", image],
                              capture_output=True)
        mounted = made.returncode == 0 and subprocess.run(
            ["mount", "-o", "loop", image, self.area("small")], capture_output=True).returncode == 0
        if not mounted:
            print("soak: the loop mount failed: the small area is a plain directory")
            return
        self.mounted = True
        shutil.rmtree(self.area("small") + "/lost+found", ignore_errors=True)

    def write_logrotate_config(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "packaging", "logrotate.conf")) as f:
            config = f.read()
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        group = subprocess.run(["id", "-gn"], capture_output=True, text=True).stdout.strip()
        config = config.replace("/var/spool/ftn/msg/", self.path("msg") + "/")
        config = config.replace("su fido fido", f"su {user} {group}")
        with open(self.path("logrotate.conf"), "w") as f:
            f.write(config)
        os.chmod(self.path("logrotate.conf"), 0o644)

    def tear_down(self):
        if self.mounted:
            subprocess.run(["umount", self.area("small")], capture_output=True)
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print("soak: the node is left in " + self.root)

    # --- the other programs -----------------------------------------------------

    def toss(self, count):
        """crashwrite makes one packet per new message; crashmail tosses them."""
        areas = [a for a in AREAS if not (a == "small" and self.filled)]
        for _ in range(count):
            number = self.next_id
            self.next_id += 1
            area = random.choice(areas)
            text = self.path("text.txt")
            body = f"SOAKID:{number} v0\nA soak message for {area}.\n"
            body += "More text.\n" * random.randint(0, 30)
            with open(text, "w") as f:
                f.write(body)
            written = self.path("written")
            result = subprocess.run(
                ["crashwrite", "DIR", written, "FROMNAME", "Soak Writer", "FROMADDR",
                 f"2:200/2.{number % 30000 + 1}", "PKTFROMADDR", FEED, "TONAME", "All", "TOADDR",
                 AKA, "SUBJECT", f"Soak {number}", "AREA", f"SOAK.{area.upper()}", "ORIGIN",
                 "The soak feed", "TEXT", text], capture_output=True)
            packets = os.listdir(written)
            if result.returncode != 0 or len(packets) != 1:
                self.figures.counts["crashwrite failed"] += 1
                for p in packets:
                    os.remove(os.path.join(written, p))
                continue
            os.rename(os.path.join(written, packets[0]), self.path("in", "%08x.pkt" % number))
            self.pending[number] = area
        result = subprocess.run(["crashmail", "SETTINGS", self.path("crashmail.prefs"), "TOSS"],
                                capture_output=True)
        self.figures.counts["crashmail tosses"] += 1
        if result.returncode != 0:
            self.figures.counts["crashmail toss failed"] += 1
        for name in os.listdir(self.path("pk")) + os.listdir(self.path("out")):
            for d in ("pk", "out"):
                p = self.path(d, name)
                if os.path.isfile(p):
                    os.remove(p)

    def messages_of(self, area):
        """id -> [names] of the *.msg files of an area, as they are now."""
        found = collections.defaultdict(list)
        directory = self.area(area)
        for name in os.listdir(directory):
            if not name.lower().endswith(".msg"):
                continue
            try:
                ident = message_id(read_bytes(os.path.join(directory, name)))
            except OSError:
                continue
            if ident is not None:
                found[ident].append(name)
        return found

    def take_in_tossed(self):
        """Tossed messages seen stored are recorded with the text found."""
        if not self.pending:
            return
        for area in AREAS:
            for ident, names in self.messages_of(area).items():
                if self.pending.get(ident) == area:
                    text = read_bytes(os.path.join(self.area(area), names[0]))
                    self.record(ident, text)
                    del self.pending[ident]
                    self.figures.counts["messages tossed"] += 1

    def record(self, ident, text):
        self.expected[ident] = text
        if text is not None:
            self.versions[ident].append(text)

    def live_message(self, area):
        """A known message of the area: (id, name), or None."""
        live = [(i, n[0]) for i, n in self.messages_of(area).items()
                if self.expected.get(i) is not None]
        return random.choice(live) if live else None

    def edit_by_rename(self, area):
        picked = self.live_message(area)
        if not picked:
            return
        ident, name = picked
        directory = self.area(area)
        try:
            text = read_bytes(os.path.join(directory, name))
        except OSError:
            return  # moved aside at this moment: the editor cannot open it
        found = ID_PATTERN.search(text)
        if not found or int(found.group(1)) != ident:
            return
        new = text[:found.start()] + b"SOAKID:%d v%d" % (ident, int(found.group(2)) + 1) + \
            text[found.end():]
        temporary = os.path.join(directory, "edit.tmp")
        try:
            with open(temporary, "wb") as f:
                f.write(new)
            os.rename(temporary, os.path.join(directory, name))
        except OSError:
            self.figures.counts["editor saves that failed (disk full)"] += 1
            if os.path.exists(temporary):
                os.remove(temporary)
            return
        self.record(ident, new)
        self.figures.counts["editor saves by rename"] += 1
        self.done_this_cycle.append(f"saved {area}/{name} by rename")

    def edit_in_place(self, area):
        """A reader sets flags in the header through its own descriptor."""
        picked = self.live_message(area)
        if not picked:
            return
        ident, name = picked
        try:
            # Never waits for a run's lease: a reader that finds the message
            # busy tries again another time.
            fd = os.open(os.path.join(self.area(area), name), os.O_RDWR | os.O_NONBLOCK)
        except OSError:
            self.figures.counts["in-place edits put off (busy or gone)"] += 1
            return
        try:
            text = os.pread(fd, 1 << 20, 0)
            if message_id(text) != ident or len(text) < ATTRIBUTE_OFFSET + 2:
                return
            flags = bytes([random.randint(0, 255), random.randint(0, 3)])
            os.pwrite(fd, flags, ATTRIBUTE_OFFSET)
            self.record(ident, os.pread(fd, 1 << 20, 0))
            self.figures.counts["editor saves in place"] += 1
            self.done_this_cycle.append(f"flags set in {area}/{name}")
        finally:
            os.close(fd)

    def delete(self, area):
        picked = self.live_message(area)
        if not picked:
            return
        ident, name = picked
        try:
            os.remove(os.path.join(self.area(area), name))
        except OSError:
            return
        self.record(ident, None)
        self.figures.counts["messages deleted by the sysop"] += 1
        self.done_this_cycle.append(f"deleted {area}/{name}")
        base = name[:-4].lower()
        beside = [n for n in self.leftovers(area) if n[:-4].lower() == base]
        if beside:
            self.deleted_beside[ident] = f"cycle {self.cycle_number}: {area}/{name} beside {beside}"

    def renumber(self, area):
        result = subprocess.run(["crashmaint", "SETTINGS", self.path("crashmail.prefs"), "PACK",
                                 "PATTERN", f"SOAK.{area.upper()}"], capture_output=True)
        self.figures.counts["crashmaint renumberings"] += 1
        self.done_this_cycle.append(f"renumbered {area}")
        if result.returncode != 0:
            self.figures.counts["crashmaint failed"] += 1

    def rotate_logs(self):
        subprocess.run(["logrotate", "-f", "-s", self.path("logrotate.state"),
                        self.path("logrotate.conf")], capture_output=True)
        self.figures.counts["logrotate runs"] += 1

    def fill_or_empty(self):
        filler = os.path.join(self.area("small"), "filler")
        if self.filled:
            os.remove(filler)
            self.filled = False
            return
        if not self.mounted:
            return
        info = os.statvfs(self.area("small"))
        room = info.f_bavail * info.f_frsize - random.randint(0, 3) * 1024
        try:
            with open(filler, "wb") as f:
                f.write(b"\0" * max(room, 0))
        except OSError:
            pass  # full before the end: as full as it gets
        self.filled = True
        self.figures.counts["small file system filled"] += 1

    def meddle(self, area):
        action = random.random()
        if action < 0.35:
            self.edit_by_rename(area)
        elif action < 0.6:
            self.edit_in_place(area)
        elif action < 0.8:
            self.delete(area)
        elif action < 0.9:
            self.renumber(area)
        else:
            self.toss(1)

    # --- sbspacer ---------------------------------------------------------------

    def run_in_area(self):
        """One run in one area, let run, killed, or stopped and continued,
        with the other programs at work on the area meanwhile."""
        area = random.choice(AREAS)
        environment = dict(os.environ)
        if random.random() < 0.5:  # half the runs have their RENs made by the bundled interpreter
            environment["COMSPEC"] = os.path.join(self.build, "sbspacer-cmd")
        started = time.monotonic()
        run = subprocess.Popen([self.sbspacer], cwd=self.area(area), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)
        time.sleep(random.uniform(0, 1.2 * self.run_seconds))
        fate = random.random()
        self.done_this_cycle.append(f"run in {area}" + (" (COMSPEC)" if "COMSPEC" in environment
                                                         else ""))
        if fate < 0.15:
            run.send_signal(signal.SIGKILL)
            self.figures.counts["runs killed"] += 1
        elif fate < 0.35:
            run.send_signal(signal.SIGSTOP)
            self.done_this_cycle.append("stopped")
            for _ in range(random.randint(1, 3)):
                self.meddle(area)
            run.send_signal(signal.SIGCONT)
            self.figures.counts["runs stopped and continued"] += 1
        else:
            for _ in range(random.randint(0, 2)):
                self.meddle(area if random.random() < 0.8 else random.choice(AREAS))
        output, _ = run.communicate()
        if fate >= 0.35:
            self.run_seconds = 0.9 * self.run_seconds + 0.1 * (time.monotonic() - started)
        self.figures.counts["sbspacer runs"] += 1
        if run.returncode not in (0, -signal.SIGKILL):
            self.figures.failed("sbspacer run", output.decode("latin-1"))
            found = REPORT_PATTERN.search(output.decode("latin-1"))
            if found and "Disk full" not in found.group(1):
                self.figures.failure_details.append(
                    f"cycle {self.cycle_number}: {found.group(0)} after "
                    + ", ".join(self.done_this_cycle))

    def run_areas(self):
        """sbspacer-areas over the whole configuration; the areas that failed."""
        result = subprocess.run([self.areas_program, "--crashmail-prefs",
                                 self.path("crashmail.prefs")],
                                capture_output=True, text=True, errors="replace")
        self.figures.counts["sbspacer-areas runs"] += 1
        failed = {}
        for line in result.stderr.splitlines():
            for area in AREAS:
                prefix = f"sbspacer-areas: {self.area(area)}: "
                if line.startswith(prefix):
                    failed[area] = line[len(prefix):]
        for area, report in failed.items():
            self.figures.failed("sbspacer-areas", report)
        return failed

    def leftovers(self, area):
        return [n for n in os.listdir(self.area(area)) if n.lower().endswith(LEFTOVER_EXTENSIONS)]

    def sort_out(self, area):
        """What a careful sysop does with the leftovers of a stopped area."""
        directory = self.area(area)
        stored = self.messages_of(area)
        for name in self.leftovers(area):
            path = os.path.join(directory, name)
            try:
                ident = message_id(read_bytes(path))
            except OSError:
                continue
            if ident is not None and (ident in stored or self.expected.get(ident, 0) is None):
                os.remove(path)
                self.figures.counts["sysop: leftover removed (its message is there or deleted)"] += 1
                continue
            numbers = [int(n[:-4]) for n in os.listdir(directory)
                       if n.lower().endswith(".msg") and n[:-4].isdigit()]
            free = os.path.join(directory, "%d.msg" % (max(numbers, default=1) + 1))
            subprocess.run(["mv", "-n", path, free])
            self.figures.counts["sysop: leftover given a free number"] += 1

    def cycle(self, number):
        self.cycle_number = number
        self.done_this_cycle = []
        if random.random() < 0.5:
            self.toss(random.randint(1, 3))
        self.run_in_area()
        failed = self.run_areas()
        for area in AREAS:
            leftover_stop = area in failed and "already exists" in failed[area]
            self.stuck[area] = self.stuck[area] + 1 if leftover_stop else 0
            if self.stuck[area] >= 3:
                self.figures.counts["areas stopped 3 cycles at a leftover"] += 1
                self.sort_out(area)
                self.stuck[area] = 0
        self.take_in_tossed()
        for area in AREAS:  # the sysop keeps the areas small
            live = [i for i in self.messages_of(area) if self.expected.get(i) is not None]
            if len(live) > 120:
                self.delete(area)
        if number % 50 == 0:
            self.rotate_logs()
        if number % 40 == 0 or (self.filled and number % 40 == 8):
            self.fill_or_empty()

    # --- the end ------------------------------------------------------------------

    def finish(self):
        if self.filled:
            self.fill_or_empty()
        for _ in range(3):
            if not self.run_areas():
                break
        self.take_in_tossed()
        for area in AREAS:
            for name in self.leftovers(area):
                self.figures.end_problems["left under a scratch or aside name"] += 1
                self.figures.end_details.append(f"{area}/{name}")
        final = self.run_areas()
        for area, report in final.items():
            self.figures.end_problems["area stopped at the end: " + kind_of(report)] += 1
        seen = collections.defaultdict(list)
        for area in AREAS:
            for ident, names in self.messages_of(area).items():
                for name in names:
                    seen[ident].append((area, name))
        for ident, text in self.expected.items():
            where = seen.get(ident, [])
            if text is None:
                if where:
                    beside = self.deleted_beside.get(ident)
                    self.figures.end_problems["deleted message back" + (
                        ", deleted beside a leftover of a killed run" if beside else "")] += 1
                    self.figures.end_details.append(f"deleted {ident} back as {where}"
                                                    + (f"; {beside}" if beside else ""))
                continue
            if not where:
                self.figures.end_problems["message missing from *.msg"] += 1
                self.figures.end_details.append(f"{ident} missing")
                continue
            if len(where) > 1:
                self.figures.end_problems["message there twice or more"] += 1
                self.figures.end_details.append(f"{ident} under {where}")
            area, name = where[0]
            stored = read_bytes(os.path.join(self.area(area), name))
            if stored == pad(text):
                continue
            if stored == text:
                self.figures.end_problems["newest text, not padded"] += 1
            elif stored in (pad(v) for v in self.versions[ident]) or stored in self.versions[ident]:
                self.figures.end_problems["an older text of the message"] += 1
            else:
                self.figures.end_problems["a text never written"] += 1
            self.figures.end_details.append(f"{ident} in {area}/{name} is not its newest text")
        for ident in self.pending:
            self.figures.end_problems["tossed, never seen stored"] += 1
        live = sum(1 for t in self.expected.values() if t is not None)
        self.figures.counts["messages live at the end"] = live


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cycles", type=int, default=10000)
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="leave the node for a look")
    args = parser.parse_args()
    for program in ("crashmail", "crashwrite", "crashmaint", "logrotate"):
        if shutil.which(program) is None and not os.path.exists("/usr/sbin/" + program):
            sys.exit(f"soak: {program} is not installed")
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    random.seed(seed)
    figures = Figures()
    node = Node(args, figures)
    start = time.monotonic()
    done = 0
    try:
        node.set_up()
        while done < args.cycles and time.monotonic() - start < args.minutes * 60:
            done += 1
            node.cycle(done)
            if done % 500 == 0:
                print(f"soak: {done} cycles, {time.monotonic() - start:.0f} s", flush=True)
        node.finish()
    finally:
        node.tear_down()
    print(f"\nsoak: seed {seed}, {done} cycles in {time.monotonic() - start:.0f} s")
    print("what was done:")
    for what, count in sorted(figures.counts.items()):
        print(f"  {count:7d}  {what}")
    print("failures met (run ended with a report):")
    for what, count in sorted(figures.failures.items(), key=lambda item: -item[1]):
        print(f"  {count:7d}  {what}")
    print("end check:", "every message once, newest text, padded" if not figures.end_problems
          else "")
    for what, count in sorted(figures.end_problems.items()):
        print(f"  {count:7d}  {what}")
    for detail in figures.end_details[:40]:
        print("    " + detail)
    if figures.failure_details:
        print("runs that failed other than for a full disk, with what the cycle did:")
    for detail in figures.failure_details[:40]:
        print("    " + detail)
    return 1 if figures.end_problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""How many files an echoing run shows after Esc could be read.

Runs the program on a pseudo-terminal over the tree of run_bench.py, and
at a random moment of each run presses Esc. What the terminal shows lags
behind what the program has written (the terminal's buffers hold tens of
KiB), so where the program was is taken from the program itself: the bytes
it has written so far (wchar of /proc/PID/io, less the report file's size).
Two counts per run, of the echo lines that end past such a point:
- after the key was written: the point read right before Esc is written to
  the terminal; it includes the time the kernel takes to hand the key to
  the program's side of the terminal (often 0.1-0.3 ms here);
- after the key was readable: a second process asks again and again how
  much the program has written and how many bytes wait on its terminal
  (reading none); the point is the one read the look before the key was
  first seen, so the count errs only towards more lines. A run whose key
  the program took before the watcher saw it is not counted, and another
  is run in its place.
Prints both counts of each run, then their medians and largest.

  bench/esc_latency.py [--runs 20] [--files 200000] [--dirs 20000]
                       [--tree DIR] [--binary PATH] [--seed N]
"""

import argparse
import array
import fcntl
import os
import random
import re
import select
import signal
import statistics
import subprocess
import sys
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import build_tree  # noqa: E402

# A whole echo line, its line end included.
ECHO_LINE = re.compile(rb"^f\d{7}\.dat .*\r\n", re.IGNORECASE | re.MULTILINE)


def bytes_written(pid, report):
    """What the program has put on its console so far."""
    with open("/proc/%d/io" % pid) as io:
        wchar = int([l for l in io if l.startswith("wchar:")][0].split()[1])
    try:
        return wchar - os.stat(report).st_size
    except FileNotFoundError:
        return wchar


def start_observer(slave, pid, report):
    """A process that watches the program's terminal until a key is there to
    be read. It reads none: it asks, again and again, how much the program
    has written and how many bytes wait on the terminal. The key became
    readable after the look before the one that saw it, so what the program
    had written at the look before that is a bound that errs only towards
    more lines."""
    readable, tell = os.pipe()
    observer = os.fork()
    if observer == 0:
        os.close(readable)
        try:
            io = os.open("/proc/%d/io" % pid, os.O_RDONLY)
            count = array.array("i", [0])
            before = last = 0
            while True:
                text = os.pread(io, 4096, 0)
                at = text.index(b"wchar:")
                before, last = last, int(text[at + 6:text.index(b"\n", at)])
                fcntl.ioctl(slave, termios.TIOCINQ, count, True)
                if count[0] > 0:
                    break
            try:
                before -= os.stat(report).st_size
            except FileNotFoundError:
                pass
            os.write(tell, b"%d" % before)
        except (OSError, ValueError):
            pass  # the program ended first
        os._exit(0)
    os.close(tell)
    return observer, readable


def one_run(binary, env, cwd, press_at):
    """A run with Esc pressed once press_at bytes were shown. Returns its
    output as the program wrote it (the carriage returns the terminal adds
    taken out), how much the program had written when the key was written
    and when it could be read (None: not pressed), and its exit status."""
    master, slave = os.openpty()
    child = subprocess.Popen(
        [binary, "F:"], stdin=slave, stdout=slave, stderr=slave, env=env,
        cwd=cwd, start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    report = os.path.join(cwd, "PLENZOR.DAT")
    observer, readable = start_observer(slave, child.pid, report)
    out = bytearray()
    written = None
    waiting = select.poll()
    waiting.register(master, select.POLLIN)
    while True:
        if waiting.poll(50):
            out += os.read(master, 1 << 16)
            if written is None and len(out) >= press_at:
                written = bytes_written(child.pid, report)
                os.write(master, b"\x1b")
        elif child.poll() is not None:
            break
    seen = None
    if written is not None:
        # Nothing when the program's reader took the key first.
        answer = select.poll()
        answer.register(readable, select.POLLIN)
        if answer.poll(0):
            seen = int(os.read(readable, 64) or b"-1")
    os.kill(observer, signal.SIGKILL)
    os.waitpid(observer, 0)
    for fd in (master, slave, readable):
        os.close(fd)
    return (bytes(out).replace(b"\r\r\n", b"\r\n"), written, seen,
            child.returncode)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--files", type=int, default=200000)
    parser.add_argument("--dirs", type=int, default=20000)
    parser.add_argument("--tree", default="/tmp/plenzor-esc")
    parser.add_argument("--binary",
                        default=os.path.join(here, "..", "build", "plenzor"))
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    os.makedirs(args.tree, exist_ok=True)
    vol = build_tree(args.tree, args.files, args.dirs)
    work = os.path.join(args.tree, "work")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, PLENZOR_VOLUMES="SYS=" + vol,
               PLENZOR_DRIVES="F=SYS:",
               PLENZOR_BINDERY=os.path.join(args.tree, "bindery"))
    binary = os.path.abspath(args.binary)

    # A whole run first, for the size of its output.
    full, _, _, status = one_run(binary, env, work, float("inf"))
    if status != 0:
        sys.exit("the whole run failed (%d)" % status)
    print("whole run: %d echo lines, %d bytes" %
          (len(ECHO_LINE.findall(full)), len(full)))

    rng = random.Random(args.seed)
    after_written = []
    after_readable = []
    run = 0
    while len(after_readable) < args.runs:
        run += 1
        if run > 3 * args.runs:
            sys.exit("the key was taken before it was seen too often")
        press_at = rng.randrange(len(full) // 20, len(full) * 9 // 10)
        out, written, seen, status = one_run(binary, env, work, press_at)
        if written is None or status != 4:
            sys.exit("run %d: Esc did not end the run (status %d)" %
                     (run, status))
        if seen is None or seen < 0:
            print("run %2d: the key was taken before it was seen" % run)
            continue
        ends = [m.end() for m in ECHO_LINE.finditer(out)]
        after_written.append(sum(1 for end in ends if end > written))
        after_readable.append(sum(1 for end in ends if end > seen))
        print("run %2d: Esc after %7d echo lines; echoed after it was written"
              " %5d, after it was readable %5d" %
              (run, len(ends) - after_written[-1], after_written[-1],
               after_readable[-1]))
    for what, counts in (("written", after_written),
                         ("readable", after_readable)):
        print("echo lines after Esc was %s: median %g, max %d (%d runs)" %
              (what, statistics.median(counts), max(counts), len(counts)))

if __name__ == "__main__":
    main()

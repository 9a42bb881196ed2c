#!/usr/bin/env python3
"""Files per second on the latency file system (bench/latency_fs): the
program and du -s over a bench tree whose every metadata request is
answered a fixed delay after it came, as on a network file system.

For each delay (default 0.2 ms and 1 ms) every run gets a fresh mount of
latency_fs over the tree (nothing cached in the kernel: each run pays the
round trips of its own lookups) and is unmounted after it; the tree itself
stays in the page cache, so that the delay, not the disk, is what is
measured. Commands: `plenzor F: /S` (threads at their default), with
--threads also `PLENZOR_THREADS=N plenzor F: /S` for each N, and `du -s`
on the mount, each started as a user's shell starts it (`sh -c '...;
true'`, under GNU time, as run_bench.py does), and with --mpi-binary also
`mpirun --allow-run-as-root --oversubscribe --bind-to none -np N BINARY
F: /S` for each N
of --np. Rounds alternate the commands, each round starting one command
further on; a command stops once it has had its runs (--runs, or
--runs-for du=1 and the like: du at 1 ms over 300,000 files takes minutes),
so that slow ones can have fewer. Each run is checked: exit status 0, the
report's totals those of an lstat of every file (du: its total line), and
nothing on standard error (for mpirun, what it writes there is shown, not
taken as a failure).

Prints a Markdown table: per command and delay, the median files per
second, the ratio to du -s at the same delay and the number of runs; then
the requests latency_fs counted per run (medians) and the most replies
that were waiting at once.

  bench/latency_bench.py [--files N --dirs N --tree DIR] [--delays-us 200,1000]
                         [--runs N] [--runs-for du=1] [--threads 16,64]
                         [--mpi-binary PATH
                         --np 2,4,8] [--binary PATH] [--latency-fs PATH]
                         [--entry-timeout S --attr-timeout S] [--mount DIR]
"""
import argparse
import errno
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the trees and their totals)

FUSERMOUNT = shutil.which("fusermount3") or "/usr/bin/fusermount3"


class BenchError(Exception):
    pass


def on_own_device(point):
    try:
        return (os.stat(point).st_dev
                != os.stat(os.path.join(point, "..")).st_dev)
    except OSError:
        return False


def still_mounted(point):
    """Mounted, or the mount of a latency_fs that is gone."""
    try:
        os.stat(point)
    except OSError as error:
        return error.errno == errno.ENOTCONN
    return on_own_device(point)


def unmount(point, lazy=False):
    subprocess.run([FUSERMOUNT, "-uz" if lazy else "-u", "-q", point],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Mount:
    """latency_fs over source at point, in the foreground as a child; its
    request counts once it has been unmounted."""

    def __init__(self, args, source, point, delay_us, work):
        self.point = point
        self.stats_path = os.path.join(work, ".latency_fs.stats")
        self.err_path = os.path.join(work, ".latency_fs.err")
        if os.path.exists(self.stats_path):
            os.remove(self.stats_path)
        with open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [args.latency_fs, source, point, "--delay-us=%d" % delay_us,
                 "--entry-timeout=%s" % args.entry_timeout,
                 "--attr-timeout=%s" % args.attr_timeout,
                 "--stats-file=" + self.stats_path, "--foreground"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=err)
        end = time.monotonic() + 10
        while not on_own_device(point):
            if self.process.poll() is not None:
                if still_mounted(point):
                    unmount(point, lazy=True)
                raise BenchError("latency_fs did not mount: "
                                 + open(self.err_path).read())
            if time.monotonic() > end:
                self.close()
                raise BenchError("latency_fs: no mount after 10 s")
            time.sleep(0.01)

    def close(self):
        """Unmounts (lazily if busy) and waits for latency_fs to end."""
        if self.process.poll() is None:
            unmount(self.point)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                unmount(self.point, lazy=True)
                try:
                    self.process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        # A latency_fs that died leaves its mount behind, cut off.
        if still_mounted(self.point):
            unmount(self.point, lazy=True)

    def counts(self):
        counts = {}
        if os.path.exists(self.stats_path):
            for line in open(self.stats_path):
                kind, count = line.split()
                counts[kind] = int(count)
        return counts

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class Command:
    def __init__(self, key, label, argv, check, mpi=False, env=None):
        self.key, self.label, self.argv, self.check = key, label, argv, check
        self.mpi = mpi
        self.env = env or {}


def commands_for(args, point, work, totals):
    files, size = totals
    report = os.path.join(work, "PLENZOR.DAT")
    expected = "Files: {:,}  File Size: {:,}".format(files, size)

    def plenzor(out):
        if not out.startswith("Plenzor 1.00 started at "):
            return "no start line on the console"
        text = open(report, "rb").read().decode("latin-1").strip()
        last = text.splitlines()[-1] if text else ""
        # A figure too wide for its column is printed after a "%" sign.
        if not last.replace("%", "").startswith(expected):
            return "report totals %r, expected %r" % (last, expected)
        return None

    def du(out):
        return None if out.endswith("\t%s\n" % point) else "no total"

    commands = [
        Command("plenzor", "`plenzor F: /S`", [args.binary, "F:", "/S"],
                plenzor),
        Command("du", "`du -s`", ["/usr/bin/du", "-s", point], du),
    ]
    for n in args.threads:
        commands.insert(1, Command(
            "t%d" % n, "`PLENZOR_THREADS=%d plenzor F: /S`" % n,
            [args.binary, "F:", "/S"], plenzor,
            env={"PLENZOR_THREADS": str(n)}))
    for n in args.np:
        commands.append(Command(
            "np%d" % n, "`mpirun -np %d plenzor F: /S`" % n,
            # Unbound: each rank's threads may use every CPU (mpirun binds
            # a rank of a small job to one core by default).
            [args.mpirun, "--allow-run-as-root", "--oversubscribe",
             "--bind-to", "none", "-np", str(n), "-x", "PLENZOR_VOLUMES", "-x", "PLENZOR_DRIVES",
             "-x", "PLENZOR_BINDERY", args.mpi_binary, "F:", "/S"],
            plenzor, mpi=True))
    return commands


def run_once(command, env, work):
    """Wall time of one checked run."""
    report = os.path.join(work, "PLENZOR.DAT")
    if os.path.exists(report):
        os.remove(report)
    status_file = os.path.join(work, ".status")
    argv = run_bench.from_shell(command.argv, status_file)
    start = time.perf_counter()
    result = subprocess.run(argv, env=dict(env, **command.env), cwd=work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    out = result.stdout.decode("latin-1")
    err = result.stderr.decode("latin-1")
    _, status = run_bench.peak_and_status(status_file)
    problem = None
    if result.returncode != 0 or status != 0:
        problem = "exit status %s" % status
    elif err and not command.mpi:
        problem = "wrote to stderr"
    else:
        problem = command.check(out)
    if problem:
        raise BenchError("%s: %s\n  command: %s\n  stdout: %s\n  stderr: %s"
                         % (command.label, problem, " ".join(command.argv),
                            out[-500:], err[-500:]))
    if err:
        print("  (%s wrote to stderr: %s)" % (command.label, err[:300]),
              file=sys.stderr)
    return wall


def measure(args, vol, work, totals, delay_us):
    """Per command: its walls and its runs' request counts."""
    commands = commands_for(args, args.mount, work, totals)
    env = dict(os.environ, PLENZOR_VOLUMES="SYS=" + args.mount,
               PLENZOR_DRIVES="F=SYS:",
               PLENZOR_BINDERY=os.path.join(os.path.dirname(vol), "bindery"))
    env.pop("PLENZOR_THREADS", None)
    runs = {c.key: args.runs_for.get(c.key, args.runs) for c in commands}
    walls = {c.key: [] for c in commands}
    counts = {c.key: [] for c in commands}
    for round_ in range(max(runs.values())):
        turn = round_ % len(commands)
        for command in commands[turn:] + commands[:turn]:
            if len(walls[command.key]) >= runs[command.key]:
                continue
            with Mount(args, vol, args.mount, delay_us, work) as mount:
                wall = run_once(command, env, work)
            walls[command.key].append(wall)
            counts[command.key].append(mount.counts())
            print("%.1f ms, %s, run %d/%d: %.1f s, %.0f files/s"
                  % (delay_us / 1000.0, command.label.replace("`", ""),
                     len(walls[command.key]), runs[command.key], wall,
                     totals[0] / wall), file=sys.stderr, flush=True)
    return commands, walls, counts


def parse_runs_for(texts):
    runs = {}
    for text in texts:
        key, _, count = text.partition("=")
        if not count.isdigit() or int(count) < 1:
            sys.exit("--runs-for takes KEY=N (plenzor, du, np2, ...), N >= 1")
        runs[key] = int(count)
    return runs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=300000)
    parser.add_argument("--dirs", type=int, default=25000)
    parser.add_argument("--tree", default="/tmp/plenzor-bench",
                        help="the folder of the bench trees, as run_bench.py")
    parser.add_argument("--delays-us", default="200,1000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--runs-for", action="append", default=[],
                        help="runs of one command: plenzor=5, du=1, np8=3")
    parser.add_argument("--binary",
                        default=os.path.join(here, "..", "build", "plenzor"))
    parser.add_argument("--latency-fs",
                        help="default: bench/latency_fs beside the binary")
    parser.add_argument("--threads", default="",
                        help="also PLENZOR_THREADS=N runs for each N, e.g. "
                             "16,64,256")
    parser.add_argument("--mpi-binary", help="the MPI build of the program")
    parser.add_argument("--np", default="2,4,8",
                        help="the ranks of the mpirun runs (with "
                             "--mpi-binary)")
    parser.add_argument("--mpirun", default="mpirun")
    parser.add_argument("--entry-timeout", default="1")
    parser.add_argument("--attr-timeout", default="1")
    parser.add_argument("--mount", default="/tmp/plenzor-latency-mnt",
                        help="the mount point (made if missing)")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if not args.latency_fs:
        args.latency_fs = os.path.join(os.path.dirname(args.binary), "bench",
                                       "latency_fs")
    args.latency_fs = os.path.abspath(args.latency_fs)
    args.runs_for = parse_runs_for(args.runs_for)
    delays = [int(d) for d in args.delays_us.split(",")]
    args.np = [int(n) for n in args.np.split(",")] if args.mpi_binary else []
    args.threads = [int(n) for n in args.threads.split(",") if n]
    paths = [args.binary, args.latency_fs]
    if args.mpi_binary:
        args.mpi_binary = os.path.abspath(args.mpi_binary)
        paths.append(args.mpi_binary)
    for path in paths:
        if not os.access(path, os.X_OK):
            sys.exit("not built: %s (latency_fs needs libfuse3-dev)" % path)
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        sys.exit("no /dev/fuse")
    args.mount = os.path.abspath(args.mount)
    os.makedirs(args.mount, exist_ok=True)
    if still_mounted(args.mount):
        unmount(args.mount, lazy=True)  # left by an interrupted bench

    started = time.monotonic()
    shape = run_bench.Shape("tree", "tree", args.files, args.dirs)
    root = os.path.join(args.tree, shape.folder())
    vol = shape.build(root)
    totals = run_bench.expected_totals(vol, shape)
    work = os.path.join(root, "work-latency")
    os.makedirs(work, exist_ok=True)
    results = {}
    try:
        for delay in delays:
            results[delay] = measure(args, vol, work, totals, delay)
    except BenchError as error:
        sys.exit("latency bench: a run failed, no figures: %s" % error)
    finally:
        if still_mounted(args.mount):
            unmount(args.mount, lazy=True)

    commands = results[delays[0]][0]
    print("%d files in %d directories (%s); every run on a fresh mount; "
          "entry and attribute timeouts %s s and %s s; medians"
          % (totals[0], args.dirs, root, args.entry_timeout,
             args.attr_timeout))
    print()
    header = "| command |"
    rule = "|---|"
    for delay in delays:
        ms = "%g ms" % (delay / 1000.0)
        header += " %s: files/s | vs `du -s` | runs |" % ms
        rule += "---:|---:|---:|"
    print(header)
    print(rule)
    for command in commands:
        row = "| %s |" % command.label
        for delay in delays:
            _, walls, _ = results[delay]
            rate = totals[0] / statistics.median(walls[command.key])
            du_rate = totals[0] / statistics.median(walls["du"])
            row += " {:,.0f} | {:.2f} | {} |".format(
                rate, rate / du_rate, len(walls[command.key]))
        print(row)
    print()
    kinds = ["lookup", "getattr", "opendir", "readdir", "releasedir",
             "statfs"]
    print("Requests per run (medians) and the most replies waiting at once:")
    print()
    print("| delay | command | " + " | ".join(kinds) + " | in flight, peak |")
    print("|---|---|" + "---:|" * (len(kinds) + 1))
    for delay in delays:
        _, _, counts = results[delay]
        for command in commands:
            runs = counts[command.key]
            cells = [statistics.median(r.get(k, 0) for r in runs)
                     for k in kinds + ["in_flight_peak"]]
            print("| %g ms | %s | %s |" % (
                delay / 1000.0, command.label,
                " | ".join("{:,.0f}".format(c) for c in cells)))
    print()
    print("bench took %.0f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()

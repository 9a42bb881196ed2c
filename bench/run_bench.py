#!/usr/bin/env python3
"""Side-by-side timing of plenzor, du, the limit walk, gdu (and, for one
shape, find and ncdu), on synthetic trees.

Builds (or reuses) a tree of sparse files, then runs every command once per
round, the commands alternating within each round (each round starts one
command further on), and prints the median wall time, the peak memory (GNU
time's %M) and the ratio of each to du. Every run is checked: a command
that exits with an error, writes to its standard error, or counts other
totals than an lstat of every file stops the bench; it is never a time.

Every command is started as a user's shell starts it: `sh -c '...; true'`
forks it and waits for it (a shell that execs its last command would not),
under GNU time, which gives its peak memory and exit status.

Commands: `plenzor F: /S` (silent), `plenzor F:` with the console to
/dev/null (the echo run), the limit walk (bench/limit_walk: parallel
getdents64 and fstatat on every CPU, nothing else), `du -s`, `gdu -n -p -x`
when installed; for one shape also `plenzor F: /S /h:history.db` (the run
kept in a history file), PLENZOR_THREADS=1, find, and ncdu when installed
(`ncdu -0 -o - -x`: -0, or it writes its progress to standard error; its
export's files and bytes are checked as the report's are).

Shapes: "tree" (default: --files spread over --dirs directories of
branching 6), "flat" (--files in one directory), "chains" (20 chains of 75
levels, 100 files at each level), "deep" (one chain of --levels directories,
default 20,000, with one file at the bottom). Each shape has a folder of its
own under --tree, so that all of them can be kept.

--table runs the whole set: 300k (tree), 1M (tree of 1,000,000 files in
80,000 directories), flat 200k and chains 20x75 (and 3M, 3,000,000 files
in 240,000 directories, with --shapes), each on every --cpus set
(default 7-14 and 13,14; "all" for no pinning), and prints one Markdown
table of ratios to du, a column per shape and CPU set, and one of peak
memory. --cpus pins every command (as taskset -c does); --cold drops the
page cache before each run (needs root).

  bench/run_bench.py [--files N] [--dirs N] [--runs N] [--tree DIR]
                     [--shape tree|flat|chains|deep] [--levels N]
                     [--cpus 0,1] [--cold] [--binary PATH] [--limit-walk PATH]
  bench/run_bench.py --table [--cpus all --cpus 13,14] [--shapes 300k,flat]
                     [--runs N] [--cold] ...
"""
import argparse
import json
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import threading
import time

OWNER_UIDS = list(range(61001, 61009))


def write_bindery(root):
    with open(os.path.join(root, "bindery"), "w") as out:
        for n, uid in enumerate(OWNER_UIDS):
            out.write("owner%d:x:%d:100::/:/bin/sh\n" % (n, uid))
        out.write("%s:x:%d:100::/:/bin/sh\n" % ("bench", os.geteuid()))


def make_file(path, size, rng, as_root):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    os.ftruncate(fd, size)
    os.close(fd)
    if as_root:
        os.lchown(path, rng.choice(OWNER_UIDS), -1)


def fresh_volume(root, marker_name):
    """The volume under root and whether it must be built (no marker)."""
    os.makedirs(root, exist_ok=True)
    vol = os.path.join(root, "vol")
    if os.path.exists(os.path.join(root, marker_name)):
        return vol, False
    subprocess.run(["rm", "-rf", vol], check=True)
    os.makedirs(vol)
    return vol, True


def finish_volume(root, marker_name):
    write_bindery(root)
    open(os.path.join(root, marker_name), "w").close()


def build_flat(root, files, seed=7):
    """One block holding every file in one directory."""
    marker = ".plenzor-bench-flat-%d" % files
    vol, build = fresh_volume(root, marker)
    if build:
        os.makedirs(os.path.join(vol, "FLAT"))
        rng = random.Random(seed)
        for i in range(files):
            make_file(os.path.join(vol, "FLAT", "f%07d.dat" % i),
                      int(rng.paretovariate(1.2) * 2000), rng,
                      os.geteuid() == 0)
        finish_volume(root, marker)
    return vol


def build_chains(root, chains=20, levels=75, per_level=100, seed=7):
    """Deep trees: chains of directories, a few files at every level."""
    marker = ".plenzor-bench-chains-%d-%d-%d" % (chains, levels, per_level)
    vol, build = fresh_volume(root, marker)
    if build:
        rng = random.Random(seed)
        for c in range(chains):
            d = os.path.join(vol, "CHAIN%02d" % c)
            for level in range(levels):
                d = os.path.join(d, "level%02d" % level)
                os.makedirs(d)
                for i in range(per_level):
                    make_file(os.path.join(d, "f%03d" % i),
                              int(rng.paretovariate(1.2) * 2000), rng,
                              os.geteuid() == 0)
        finish_volume(root, marker)
    return vol


DEEP_FILE_SIZE = 1000


def build_deep(root, levels):
    """One chain far deeper than PATH_MAX, each directory made from its
    parent's descriptor, and one file at the bottom."""
    marker = ".plenzor-bench-deep-%d" % levels
    vol, build = fresh_volume(root, marker)
    if build:
        fd = os.open(vol, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(levels):
            os.mkdir("d", dir_fd=fd)
            child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
        f = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.ftruncate(f, DEEP_FILE_SIZE)
        os.close(f)
        os.close(fd)
        finish_volume(root, marker)
    return vol


def build_tree(root, files, dirs, seed=7):
    marker = ".plenzor-bench-%d-%d" % (files, dirs)
    vol, build = fresh_volume(root, marker)
    if not build:
        return vol
    rng = random.Random(seed)
    as_root = os.geteuid() == 0
    # Directories: top-level blocks, each a tree of branching 6, breadth first.
    top = max(1, dirs // 1555)
    all_dirs = []
    for t in range(top):
        level = [os.path.join(vol, "BLOCK%02d" % t)]
        while level and len(all_dirs) < dirs:
            next_level = []
            for d in level:
                if len(all_dirs) >= dirs:
                    break
                os.mkdir(d)
                all_dirs.append(d)
                next_level.extend(os.path.join(d, "d%d" % i) for i in range(6))
            level = next_level
    for i in range(files):
        d = all_dirs[i % len(all_dirs)]
        make_file(os.path.join(d, "f%07d.dat" % i),
                  int(rng.paretovariate(1.2) * 2000), rng, as_root)
    finish_volume(root, marker)
    return vol


class Shape:
    """A tree to measure on: its column name and how to build it."""

    def __init__(self, name, kind, files=0, dirs=0, levels=0):
        self.name, self.kind = name, kind
        self.files, self.dirs, self.levels = files, dirs, levels

    def folder(self):
        return {"tree": "tree-%d-%d" % (self.files, self.dirs),
                "flat": "flat-%d" % self.files,
                "chains": "chains-20-75",
                "deep": "deep-%d" % self.levels}[self.kind]

    def build(self, root):
        if self.kind == "flat":
            return build_flat(root, self.files)
        if self.kind == "chains":
            return build_chains(root)
        if self.kind == "deep":
            return build_deep(root, self.levels)
        return build_tree(root, self.files, self.dirs)


TABLE_SHAPES = {
    "300k": Shape("300k", "tree", 300000, 25000),
    "1M": Shape("1M", "tree", 1000000, 80000),
    "flat": Shape("flat 200k", "flat", 200000),
    "chains": Shape("chains 20×75", "chains"),
    "3M": Shape("3M", "tree", 3000000, 240000),
}


def expected_totals(vol, shape):
    """Files and bytes by an lstat of every file: what every command must
    count."""
    if shape.kind == "deep":
        # Past PATH_MAX no path reaches the file: it is the one made.
        return 1, DEEP_FILE_SIZE
    files = size = 0
    for folder, _, names in os.walk(vol):
        for name in names:
            files += 1
            size += os.lstat(os.path.join(folder, name)).st_size
    return files, size


GNU_TIME = "/usr/bin/time"


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as out:
        out.write("3\n")


class Command:
    """One command of the bench: how to run it and how to check its run
    (check gets stdout and stderr and returns what is wrong, or None)."""

    def __init__(self, label, argv, check, env=None, console=True,
                 direct=False):
        self.label, self.argv, self.check = label, argv, check
        self.env = env or {}
        self.console = console  # False: stdout goes to /dev/null
        # True: started by this interpreter itself (posix_spawn, nobody
        # waiting in between), to compare with the start from a shell.
        self.direct = direct


class BenchError(Exception):
    pass


def from_shell(argv, status_file, cpus=None):
    """argv started as a user's shell starts it: `sh -c '...; true'` forks
    it and waits (with only standard input, output and error open, as
    subprocess leaves it), under GNU time, which writes the command's peak
    memory and exit status to status_file; pinned to cpus when given."""
    argv = [GNU_TIME, "-f", "%M %x", "-o", status_file] + argv
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    return ["/bin/sh", "-c", " ".join(map(shlex.quote, argv)) + "; true"]


def peak_and_status(status_file):
    """GNU time's %M (KiB) and %x from its last line; (0, None) when the
    command did not end by itself (a signal)."""
    lines = open(status_file).read().split("\n")
    last = [line for line in lines if line.strip()][-1].split()
    if len(last) != 2 or not all(part.isdigit() for part in last):
        return 0, None
    return int(last[0]), int(last[1])


def timed(command, env, work, cpus=None, cold=False):
    """Wall time and peak memory of one checked run. The peak is GNU time's
    %M, the command's own, not a copy of this interpreter's; the wall time
    is taken around it here, to the microsecond (time's %e has 10 ms)."""
    argv = command.argv
    if isinstance(argv, str):
        argv = ["/bin/sh", "-c", argv]
    status_file = os.path.join(work, ".status")
    if command.direct:
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
    else:
        argv = from_shell(argv, status_file, cpus)
    if cold:
        drop_caches()
    out_path = os.path.join(work, ".stdout")
    err_path = os.path.join(work, ".stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        stdout = out if command.console else subprocess.DEVNULL
        start = time.perf_counter()
        child = subprocess.Popen(argv, env=dict(env, **command.env),
                                 stdout=stdout, stderr=err, cwd=work)
        _, wait_status = os.waitpid(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(wait_status)
    stdout = open(out_path, "rb").read().decode("latin-1")
    stderr = open(err_path, "rb").read().decode("latin-1")
    if command.direct:
        # No peak of its own: a forked child's maxrss counts the parent's
        # pages from before the exec. Its peak is the shell-started one's.
        peak, status = 0, child.returncode
    else:
        peak, status = peak_and_status(status_file)
    problem = None
    if child.returncode != 0 or status != 0:
        problem = "exit status %s" % status
    elif stderr:
        problem = "wrote to stderr"
    else:
        problem = command.check(stdout, stderr)
    if problem:
        raise BenchError("%s: %s\n  command: %s\n  stdout: %s\n  stderr: %s"
                         % (command.label, problem, " ".join(map(str, argv)),
                            stdout[-500:], stderr[-500:]))
    return wall, peak / 1024.0


def deep_json(text):
    """json.loads of a document nested deeper than Python's recursion limit
    (the deep shape's export): on a thread with a stack to match."""
    result = {}

    def parse():
        try:
            result["value"] = json.loads(text)
        except (ValueError, RecursionError) as error:
            result["error"] = error

    limit = sys.getrecursionlimit()
    stack = threading.stack_size()
    sys.setrecursionlimit(max(limit, 200000))
    threading.stack_size(1 << 30)
    try:
        thread = threading.Thread(target=parse)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(stack)
        sys.setrecursionlimit(limit)
    if "error" in result:
        raise ValueError(str(result["error"]))
    return result["value"]


# The first command again, started with nobody waiting in between.
DIRECT = "`plenzor F: /S` started directly"


def commands_for(binary, limit_walk, vol, work, expected, extras):
    files, size = expected
    report = os.path.join(work, "PLENZOR.DAT")
    totals = "Files: {:,}  File Size: {:,}".format(files, size)

    def report_totals():
        lines = open(report, "rb").read().decode("latin-1").strip()
        last = lines.splitlines()[-1] if lines else ""
        # A figure too wide for its column is printed after a "%" sign.
        if not last.replace("%", "").startswith(totals):
            return "report totals %r, expected %r" % (last, totals)
        return None

    def plenzor(out, _):
        if not out.startswith("Plenzor 1.00 started at "):
            return "no start line on the console"
        return report_totals()

    def plenzor_echo(_, __):
        return report_totals()

    def limit(out, _):
        got = out.split()
        if got[:4] != ["files", str(files), "bytes", str(size)]:
            return "counted %r, expected %d files, %d bytes" % (out, files,
                                                                 size)
        return None

    def du(out, _):
        return None if out.endswith("\t%s\n" % vol) else "no total"

    def any_output(out, _):
        return None if out.strip() else "no output"

    def ncdu_export(out, _):
        # [major, minor, meta, [root, entries...]]: a directory is a list
        # whose first item describes it, a file an object.
        try:
            export = deep_json(out)
        except ValueError as error:
            return "no export: %s" % error
        counted = [0, 0]
        left = [export[3]]  # one by one: the deep shape nests 20,000 levels
        while left:
            for entry in left.pop()[1:]:
                if isinstance(entry, list):
                    left.append(entry)
                else:
                    counted[0] += 1
                    counted[1] += entry.get("asize", 0)
        if tuple(counted) != (files, size):
            return "exported %d files, %d bytes, expected %d, %d" % (
                counted[0], counted[1], files, size)
        return None

    commands = [
        Command("`plenzor F: /S`", [binary, "F:", "/S"], plenzor),
        Command("`plenzor F:` > /dev/null", [binary, "F:"], plenzor_echo,
                console=False),
        Command("limit walk (`bench/limit_walk`)", limit_walk + [vol], limit),
        Command("`du -s`", ["/usr/bin/du", "-s", vol], du),
    ]
    if shutil.which("gdu"):
        commands.append(Command("`gdu -n -p -x`",
                                ["gdu", "-n", "-p", "-x", vol], any_output))
    commands.append(Command(DIRECT, [binary, "F:", "/S"], plenzor,
                            direct=True))
    if extras:
        # The history's cost: the same run keeping itself in a history
        # file (which grows by one run each time).
        commands.insert(1, Command("`plenzor F: /S /h:history.db`",
                                   [binary, "F:", "/S", "/H:HISTORY.DB"],
                                   plenzor))
        commands.insert(3, Command("`PLENZOR_THREADS=1 plenzor F: /S`",
                                   [binary, "F:", "/S"], plenzor,
                                   env={"PLENZOR_THREADS": "1"}))
        find_per_owner = (
            "find %s -printf '%%U %%s\\n' | awk '{s[$1]+=$2; n[$1]++} "
            "END {for (u in s) print u, n[u], s[u]}'" % vol)
        commands.append(Command("`find -printf '%U %s'` per owner",
                                find_per_owner, any_output))
        if shutil.which("ncdu"):
            # -0: no progress on the terminal (standard error otherwise).
            commands.append(Command("`ncdu -0 -o - -x`",
                                    ["ncdu", "-0", "-o", "-", "-x", vol],
                                    ncdu_export))
    return commands


def measure(shape, args, cpus, extras):
    """Builds the shape's tree and runs its commands: per command the
    median wall time, the largest peak memory and the rounds' times."""
    root = os.path.join(args.tree, shape.folder())
    vol = shape.build(root)
    work = os.path.join(root, "work")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, PLENZOR_VOLUMES="SYS=" + vol,
               PLENZOR_DRIVES="F=SYS:",
               PLENZOR_BINDERY=os.path.join(root, "bindery"))
    env.pop("PLENZOR_THREADS", None)
    expected = expected_totals(vol, shape)
    limit_walk = [args.limit_walk]
    if args.limit_threads:
        limit_walk = [args.limit_walk, "--threads", str(args.limit_threads)]
    commands = commands_for(args.binary, limit_walk, vol, work, expected,
                            extras)
    for command in commands:
        timed(command, env, work, cpus)  # warms the cache, checks the run
    walls = {c.label: [] for c in commands}
    peaks = {c.label: 0.0 for c in commands}
    # Alternating: each round runs every command once, so a slow moment of
    # the machine falls on all of them alike; each round starts one command
    # further on, so that none always follows the same one.
    for round_ in range(args.runs):
        turn = round_ % len(commands)
        for command in commands[turn:] + commands[:turn]:
            wall, peak = timed(command, env, work, cpus, args.cold)
            walls[command.label].append(wall)
            peaks[command.label] = max(peaks[command.label], peak)
    return expected, [(c.label, statistics.median(walls[c.label]),
                       peaks[c.label]) for c in commands]


def cpu_count(cpus):
    if not cpus:
        return len(os.sched_getaffinity(0))
    count = 0
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def table(args):
    shapes = [TABLE_SHAPES[name] for name in args.shapes.split(",")]
    cpu_sets = args.cpus or ["7-14", "13,14"]
    columns = []  # (title, results)
    for cpus in cpu_sets:
        pin = None if cpus == "all" else cpus
        for shape in shapes:
            title = "%s, %d CPUs" % (shape.name, cpu_count(pin))
            print("measuring %s%s ..." % (title, ", cold" if args.cold else ""),
                  file=sys.stderr, flush=True)
            _, results = measure(shape, args, pin, extras=False)
            columns.append((title, results))
    labels = [label for label, _, _ in columns[0][1]]
    mode = "cold (page cache dropped before each run)" if args.cold else "warm"
    print("Ratios to `du -s` (medians of %d alternating rounds, %s):\n"
          % (args.runs, mode))
    print("| command | " + " | ".join(t for t, _ in columns) + " |")
    print("|---|" + "---:|" * len(columns))

    def row(name, cell):
        print("| %s | %s |" % (name, " | ".join(cell(dict(
            (label, (wall, peak)) for label, wall, peak in results))
            for _, results in columns)))

    du = "`du -s`"
    for label in labels:
        row(label, lambda r, label=label: "%.2f" % (r[label][0] / r[du][0]))
    row("`du -s`, seconds", lambda r: "%.3f" % r[du][0])
    silent, echo = labels[0], labels[1]
    row("echo run / silent run",
        lambda r: "%.2f" % (r[echo][0] / r[silent][0]))
    row("from a shell / started directly",
        lambda r: "%.2f" % (r[silent][0] / r[DIRECT][0]))
    print("\nPeak memory (MiB, GNU time's %M, largest of the rounds):\n")
    print("| command | " + " | ".join(t for t, _ in columns) + " |")
    print("|---|" + "---:|" * len(columns))
    for label in labels:
        if label != DIRECT:
            row(label, lambda r, label=label: "%.1f" % r[label][1])


def one_shape(args):
    if args.shape == "flat":
        shape = Shape("flat", "flat", args.files)
    elif args.shape == "deep":
        shape = Shape("deep", "deep", levels=args.levels)
    elif args.shape == "chains":
        shape = Shape("chains", "chains")
    else:
        shape = Shape("tree", "tree", args.files, args.dirs)
    cpus = args.cpus[0] if args.cpus else None
    (files, _), results = measure(shape, args, cpus, extras=True)
    du_wall = [wall for label, wall, _ in results if label == "`du -s`"][0]
    print("shape %s: %d files, %s owners, %d alternating rounds (median)%s%s"
          % (args.shape, files, "several" if os.geteuid() == 0 else "one",
             args.runs, ", cpus " + cpus if cpus else "",
             ", cold" if args.cold else ", warm"))
    print("%-40s %10s %12s %10s" % ("command", "wall (s)", "peak (MiB)",
                                    "vs du"))
    for label, wall, peak in results:
        print("%-40s %10.3f %12s %9.2fx" % (
            label.replace("`", ""), wall,
            "-" if label == DIRECT else "%.1f" % peak, wall / du_wall))
    print("every run checked: exit status 0, nothing on stderr, the report's"
          " and the limit walk's totals those of an lstat of every file")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=300000)
    parser.add_argument("--dirs", type=int, default=25000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--tree", default="/tmp/plenzor-bench")
    parser.add_argument("--binary",
                        default=os.path.join(here, "..", "build", "plenzor"))
    parser.add_argument("--limit-walk",
                        help="default: bench/limit_walk beside the binary")
    parser.add_argument("--limit-threads", type=int,
                        help="the limit walk's threads (default: every CPU)")
    parser.add_argument("--shape", choices=["tree", "flat", "chains", "deep"],
                        default="tree")
    parser.add_argument("--levels", type=int, default=20000,
                        help="the depth of the deep shape")
    parser.add_argument("--cpus", action="append",
                        help="pin every command to these CPUs, e.g. 0,1; "
                             "with --table, once per CPU set (all: none)")
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before each run (root)")
    parser.add_argument("--table", action="store_true",
                        help="every shape on every CPU set, as one table")
    parser.add_argument("--shapes", default="300k,1M,flat,chains",
                        help="the shapes of --table, from "
                             + ",".join(TABLE_SHAPES))
    args = parser.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("needs GNU time: apt-get install time")
    args.binary = os.path.abspath(args.binary)
    if not args.limit_walk:
        args.limit_walk = os.path.join(os.path.dirname(args.binary), "bench",
                                       "limit_walk")
    args.limit_walk = os.path.abspath(args.limit_walk)
    for path in (args.binary, args.limit_walk):
        if not os.access(path, os.X_OK):
            sys.exit("not built: %s (cmake --build the build folder)" % path)
    if any(name not in TABLE_SHAPES for name in args.shapes.split(",")):
        sys.exit("--shapes: from " + ",".join(TABLE_SHAPES))
    os.makedirs(args.tree, exist_ok=True)
    try:
        table(args) if args.table else one_shape(args)
    except BenchError as error:
        sys.exit("bench: a run failed, no figures: %s" % error)


if __name__ == "__main__":
    main()

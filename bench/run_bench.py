#!/usr/bin/env python3
"""Side-by-side timing of plenzor, du and find on one synthetic tree.

Builds (or reuses) a tree of sparse files, then runs each command several
times with a warm cache and prints the median wall time, the peak memory,
and the ratio of each to du.

  bench/run_bench.py [--files N] [--dirs N] [--runs N] [--tree DIR] [--binary PATH]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys

OWNER_UIDS = list(range(61001, 61009))


def build_tree(root, files, dirs, seed=7):
    marker = os.path.join(root, ".plenzor-bench-%d-%d" % (files, dirs))
    vol = os.path.join(root, "vol")
    if os.path.exists(marker):
        return vol
    if os.path.exists(vol):
        subprocess.run(["rm", "-rf", vol], check=True)
    os.makedirs(vol)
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
        path = os.path.join(d, "f%07d.dat" % i)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
        os.ftruncate(fd, int(rng.paretovariate(1.2) * 2000))
        os.close(fd)
        if as_root:
            os.lchown(path, rng.choice(OWNER_UIDS), -1)
    with open(os.path.join(root, "bindery"), "w") as out:
        for n, uid in enumerate(OWNER_UIDS):
            out.write("owner%d:x:%d:100::/:/bin/sh\n" % (n, uid))
        out.write("%s:x:%d:100::/:/bin/sh\n" % ("bench", os.geteuid()))
    open(marker, "w").close()
    return vol


GNU_TIME = "/usr/bin/time"


def timed(command, env):
    """Wall time and peak memory of one run, both as GNU time measures them
    (the peak is the command's own, not a copy of this interpreter's)."""
    argv = ["/bin/sh", "-c", command] if isinstance(command, str) else command
    out = os.path.join(os.getcwd(), ".time")
    result = subprocess.run([GNU_TIME, "-f", "%e %M", "-o", out] + argv, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if result.returncode not in (0, 1):
        sys.exit("failed (%d): %s" % (result.returncode, command))
    wall, peak_kib = open(out).read().split()[-2:]
    return float(wall), int(peak_kib) / 1024.0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=300000)
    parser.add_argument("--dirs", type=int, default=25000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tree", default="/tmp/plenzor-bench")
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "plenzor"))
    args = parser.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("needs GNU time: apt-get install time")

    os.makedirs(args.tree, exist_ok=True)
    vol = build_tree(args.tree, args.files, args.dirs)
    work = os.path.join(args.tree, "work")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, PLENZOR_VOLUMES="SYS=" + vol, PLENZOR_DRIVES="F=SYS:",
               PLENZOR_BINDERY=os.path.join(args.tree, "bindery"))
    binary = os.path.abspath(args.binary)
    find_per_owner = ("find %s -printf '%%U %%s\\n' | "
                      "awk '{s[$1]+=$2; n[$1]++} END {for (u in s) print u, n[u], s[u]}'" % vol)
    commands = [
        ("plenzor F: /S", [binary, "F:", "/S"]),
        ("plenzor F: > /dev/null", [binary, "F:"]),
        ("du -s", ["/usr/bin/du", "-s", vol]),
        ("find -printf '%U %s' per owner", find_per_owner),
    ]
    results = []
    os.chdir(work)
    for label, command in commands:
        timed(command, env)  # warm the cache
        walls, peaks = [], []
        for _ in range(args.runs):
            wall, peak = timed(command, env)
            walls.append(wall)
            peaks.append(peak)
        results.append((label, statistics.median(walls), max(peaks)))

    du_wall = [r for r in results if r[0] == "du -s"][0][1]
    totals = open(os.path.join(work, "PLENZOR.DAT"), "rb").read().decode("latin-1")
    totals = totals.strip().splitlines()[-1]
    files = size = 0
    for folder, _, names in os.walk(vol):
        for name in names:
            st = os.lstat(os.path.join(folder, name))
            files += 1
            size += st.st_size
    expected = "Files: {:,}  File Size: {:,}".format(files, size)
    print("tree: %d files in %d directories, %s owners, %d runs each (median)"
          % (args.files, args.dirs, "several" if os.geteuid() == 0 else "one", args.runs))
    print("%-34s %10s %12s %10s" % ("command", "wall (s)", "peak (MiB)", "vs du"))
    for label, wall, peak in results:
        print("%-34s %10.3f %12.1f %9.2fx" % (label, wall, peak, wall / du_wall))
    print("report totals: %s (%s)" % (totals, "same as lstat of every file"
                                      if totals.startswith(expected) else
                                      "EXPECTED " + expected))


if __name__ == "__main__":
    main()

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
import time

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


def timed(command, env, stdout):
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=stdout,
                            stderr=subprocess.DEVNULL, shell=isinstance(command, str))
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode not in (0, 1):
        sys.exit("failed (%d): %s" % (proc.returncode, command))
    return wall, usage.ru_maxrss / 1024.0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=300000)
    parser.add_argument("--dirs", type=int, default=25000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tree", default="/tmp/plenzor-bench")
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "plenzor"))
    args = parser.parse_args()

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
        ("plenzor F: /S", [binary, "F:", "/S"], subprocess.DEVNULL),
        ("plenzor F: > /dev/null", [binary, "F:"], subprocess.DEVNULL),
        ("du -s", ["du", "-s", vol], subprocess.DEVNULL),
        ("find -printf '%U %s' per owner", find_per_owner, subprocess.DEVNULL),
    ]
    results = []
    for label, command, stdout in commands:
        os.chdir(work)
        timed(command, env, stdout)  # warm the cache
        walls, peaks = [], []
        for _ in range(args.runs):
            wall, peak = timed(command, env, stdout)
            walls.append(wall)
            peaks.append(peak)
        results.append((label, statistics.median(walls), max(peaks)))

    du_wall = [r for r in results if r[0] == "du -s"][0][1]
    print("tree: %d files in %d directories, %s owners, %d runs each (median)"
          % (args.files, args.dirs, "several" if os.geteuid() == 0 else "one", args.runs))
    print("%-34s %10s %12s %10s" % ("command", "wall (s)", "peak (MiB)", "vs du"))
    for label, wall, peak in results:
        print("%-34s %10.3f %12.1f %9.2fx" % (label, wall, peak, wall / du_wall))


if __name__ == "__main__":
    main()

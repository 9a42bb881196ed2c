#!/usr/bin/env python3
"""Side-by-side timing of plenzor, du, find, and gdu and ncdu when installed,
on one synthetic tree.

Builds (or reuses) a tree of sparse files, then runs every command once per
round, the commands alternating within each round, and prints the median
wall time, the peak memory, and the ratio of each to du. --cpus pins every
command to those CPUs (as taskset -c does); --cold drops the page cache
before each run (needs root).

Shapes: "tree" (default: --files spread over --dirs directories of
branching 6), "flat" (--files in one directory), "chains" (20 chains of 75
levels, 100 files at each level), "deep" (one chain of --levels directories,
default 20,000, with one file at the bottom).

  bench/run_bench.py [--files N] [--dirs N] [--runs N] [--tree DIR]
                     [--shape tree|flat|chains|deep] [--levels N]
                     [--cpus 0,1] [--cold] [--binary PATH]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys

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


def build_flat(root, files, seed=7):
    """One block holding every file in one directory."""
    marker = os.path.join(root, ".plenzor-bench-flat-%d" % files)
    vol = os.path.join(root, "vol")
    if os.path.exists(marker):
        return vol
    subprocess.run(["rm", "-rf", vol], check=True)
    os.makedirs(os.path.join(vol, "FLAT"))
    rng = random.Random(seed)
    for i in range(files):
        make_file(os.path.join(vol, "FLAT", "f%07d.dat" % i),
                  int(rng.paretovariate(1.2) * 2000), rng, os.geteuid() == 0)
    write_bindery(root)
    open(marker, "w").close()
    return vol


def build_chains(root, chains=20, levels=75, per_level=100, seed=7):
    """Deep trees: chains of directories, a few files at every level."""
    marker = os.path.join(root, ".plenzor-bench-chains-%d-%d-%d"
                          % (chains, levels, per_level))
    vol = os.path.join(root, "vol")
    if os.path.exists(marker):
        return vol
    subprocess.run(["rm", "-rf", vol], check=True)
    os.makedirs(vol)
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
    write_bindery(root)
    open(marker, "w").close()
    return vol


DEEP_FILE_SIZE = 1000


def build_deep(root, levels):
    """One chain far deeper than PATH_MAX, each directory made from its
    parent's descriptor, and one file at the bottom."""
    marker = os.path.join(root, ".plenzor-bench-deep-%d" % levels)
    vol = os.path.join(root, "vol")
    if os.path.exists(marker):
        return vol
    subprocess.run(["rm", "-rf", vol], check=True)
    os.makedirs(vol)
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
    write_bindery(root)
    open(marker, "w").close()
    return vol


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
        make_file(os.path.join(d, "f%07d.dat" % i),
                  int(rng.paretovariate(1.2) * 2000), rng, as_root)
    write_bindery(root)
    open(marker, "w").close()
    return vol


GNU_TIME = "/usr/bin/time"


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as out:
        out.write("3\n")


def timed(command, env, cpus=None, cold=False):
    """Wall time and peak memory of one run, both as GNU time measures them
    (the peak is the command's own, not a copy of this interpreter's)."""
    argv = ["/bin/sh", "-c", command] if isinstance(command, str) else command
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    if cold:
        drop_caches()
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
    parser.add_argument("--shape", choices=["tree", "flat", "chains", "deep"],
                        default="tree")
    parser.add_argument("--levels", type=int, default=20000,
                        help="the depth of the deep shape")
    parser.add_argument("--cpus", help="pin every command to these CPUs, e.g. 0,1")
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before each run (root)")
    args = parser.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("needs GNU time: apt-get install time")

    os.makedirs(args.tree, exist_ok=True)
    if args.shape == "flat":
        vol = build_flat(args.tree, args.files)
    elif args.shape == "chains":
        vol = build_chains(args.tree)
    elif args.shape == "deep":
        vol = build_deep(args.tree, args.levels)
    else:
        vol = build_tree(args.tree, args.files, args.dirs)
    work = os.path.join(args.tree, "work")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, PLENZOR_VOLUMES="SYS=" + vol, PLENZOR_DRIVES="F=SYS:",
               PLENZOR_BINDERY=os.path.join(args.tree, "bindery"))
    binary = os.path.abspath(args.binary)
    find_per_owner = ("find %s -printf '%%U %%s\\n' | "
                      "awk '{s[$1]+=$2; n[$1]++} END {for (u in s) print u, n[u], s[u]}'" % vol)
    one_thread = "PLENZOR_THREADS=1 %s F: /S" % binary
    commands = [
        ("plenzor F: /S", [binary, "F:", "/S"]),
        ("plenzor F: > /dev/null", [binary, "F:"]),
        ("PLENZOR_THREADS=1 plenzor F: /S", one_thread),
        ("du -s", ["/usr/bin/du", "-s", vol]),
        ("find -printf '%U %s' per owner", find_per_owner),
    ]
    for tool, argv in (("gdu", ["gdu", "-n", "-p", "-x", vol]),
                       ("ncdu", ["ncdu", "-o", "/dev/null", "-x", vol])):
        if shutil.which(tool):
            commands.append((" ".join(argv[:-1]), argv))
    os.chdir(work)
    for _, command in commands:
        timed(command, env, args.cpus)  # warm the cache
    walls = {label: [] for label, _ in commands}
    peaks = {label: 0.0 for label, _ in commands}
    # Alternating: each round runs every command once, so a slow moment of
    # the machine falls on all of them alike.
    for _ in range(args.runs):
        for label, command in commands:
            wall, peak = timed(command, env, args.cpus, args.cold)
            walls[label].append(wall)
            peaks[label] = max(peaks[label], peak)
    results = [(label, statistics.median(walls[label]), peaks[label])
               for label, _ in commands]

    du_wall = [r for r in results if r[0] == "du -s"][0][1]
    totals = open(os.path.join(work, "PLENZOR.DAT"), "rb").read().decode("latin-1")
    totals = totals.strip().splitlines()[-1]
    files = size = 0
    if args.shape == "deep":
        # Past PATH_MAX no path reaches the file: it is the one made.
        files, size = 1, DEEP_FILE_SIZE
    for folder, _, names in os.walk(vol) if args.shape != "deep" else ():
        for name in names:
            st = os.lstat(os.path.join(folder, name))
            files += 1
            size += st.st_size
    expected = "Files: {:,}  File Size: {:,}".format(files, size)
    print("shape %s: %d files, %s owners, %d alternating rounds (median)%s%s"
          % (args.shape, files, "several" if os.geteuid() == 0 else "one",
             args.runs, ", cpus " + args.cpus if args.cpus else "",
             ", cold" if args.cold else ", warm"))
    print("%-34s %10s %12s %10s" % ("command", "wall (s)", "peak (MiB)", "vs du"))
    for label, wall, peak in results:
        print("%-34s %10.3f %12.1f %9.2fx" % (label, wall, peak, wall / du_wall))
    # A figure too wide for its column is printed after a "%" sign.
    print("report totals: %s (%s)" % (totals, "same as lstat of every file"
                                      if totals.replace("%", "").startswith(expected)
                                      else "EXPECTED " + expected))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The picture of the HTML export in README (docs/usage-page.png): a small
tree of sparse files made as bench/run_bench.py makes its trees (Pareto
sizes, its owner IDs), but with a handful of blocks, each with its own mix
of owners, counted with /e:usage.html into a history (/h:) twice, one
block grown in between, so the page opens with who grew; the page's top
shot in headless Chromium. Run it as root, or every file has one owner.

  bench/usage_page_shot.py [--binary build/plenzor] [--out docs/usage-page.png]
"""
import argparse
import os
import shutil
import subprocess
import sys
import random
import tempfile

import run_bench


# Blocks: name, files, size scale, and each owner's weight (by name).
BLOCKS = [
    ("ACCOUNTS", 300, 1.0, {"ANN": 6, "JOE": 1, "MARIA": 2}),
    ("ENGINEERING", 900, 3.0, {"KOFI": 5, "LI": 4, "JOE": 2, "ANN": 1}),
    ("HOME", 700, 1.5, {"ANN": 2, "JOE": 2, "KOFI": 2, "LI": 2, "MARIA": 2,
                        "SAM": 2}),
    ("PUBLIC", 200, 0.5, {"SUPERVISOR": 3, "SAM": 1}),
    ("SYSTEM", 150, 2.0, {"SUPERVISOR": 1}),
]
OWNERS = ["SUPERVISOR", "ANN", "JOE", "KOFI", "LI", "MARIA", "SAM"]


# Between the two runs: files added to a block, by owner.
GROWTH = ("ENGINEERING", 120, 4.0, {"LI": 3, "KOFI": 1})


def build(vol, seed=7, blocks=BLOCKS, first=0):
    rng = random.Random(seed)
    uids = dict(zip(OWNERS, run_bench.OWNER_UIDS))
    as_root = os.geteuid() == 0

    def make(path, scale, owner):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
        os.ftruncate(fd, int(rng.paretovariate(1.2) * 2000 * scale))
        os.close(fd)
        if as_root:
            os.lchown(path, uids[owner], -1)

    if first == 0:
        for i in range(3):
            make(os.path.join(vol, "readme%d.txt" % i), 1.0, "SUPERVISOR")
    for name, files, scale, weights in blocks:
        names, counts = zip(*weights.items())
        for d in range(4):
            os.makedirs(os.path.join(vol, name, "dir%d" % d), exist_ok=True)
        for i in range(first, first + files):
            owner = rng.choices(names, counts)[0]
            make(os.path.join(vol, name, "dir%d" % (i % 4), "f%05d" % i),
                 scale, owner)
    return uids


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary",
                        default=os.path.join(here, "..", "build", "plenzor"))
    parser.add_argument("--out",
                        default=os.path.join(here, "..", "docs",
                                             "usage-page.png"))
    parser.add_argument("--size", default="1000,1400",
                        help="the window: width,height in pixels")
    args = parser.parse_args()
    chromium = os.environ.get("PLENZOR_CHROMIUM") or shutil.which("chromium")
    if not chromium:
        sys.exit("needs Chromium (tools/install-deps --tests)")
    with tempfile.TemporaryDirectory() as root:
        vol = os.path.join(root, "vol")
        os.makedirs(vol)
        uids = build(vol)
        with open(os.path.join(root, "bindery"), "w") as out:
            for name, uid in uids.items():
                out.write("%s:x:%d:100::/:/bin/sh\n" % (name, uid))
        work = os.path.join(root, "work")
        os.makedirs(work)
        env = {"PATH": "/usr/bin:/bin", "PLENZOR_VOLUMES": "SYS=" + vol,
               "PLENZOR_BINDERY": os.path.join(root, "bindery")}
        for run in range(2):
            if run == 1:
                build(vol, seed=8, blocks=[GROWTH], first=10000)
            subprocess.run([os.path.abspath(args.binary), "F:", "/s",
                            "/h:history.db", "/e:usage.html"], cwd=work,
                           env=env, check=True, stdout=subprocess.DEVNULL)
        command = [chromium, "--headless", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + os.path.join(root, "profile"),
                   "--hide-scrollbars", "--window-size=" + args.size,
                   "--screenshot=" + os.path.abspath(args.out),
                   "file://" + os.path.join(work, "USAGE.HTML")]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        subprocess.run(command, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(os.path.normpath(args.out))


if __name__ == "__main__":
    main()

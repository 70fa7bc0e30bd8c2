#!/usr/bin/env python3
"""Wall times of two builds of korva on the same jobs, run in turn (old,
new, old, new, ...) so that both meet the same machine state; best of N
each, from the start of the process to its end, as a user waits for it.

    bench/paired.py OLD_KORVA NEW_KORVA [-n N] [-t THREADS] [folder/name ...]

Jobs are named folder/name (bench/garnet_yag_mo); by default the silicon
example and every job of bench/.  The job's folder is copied to a scratch
folder, so its files (plot, profile) are written there.
"""
import argparse
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def best(exe, job, folder, n, threads):
    args = [str(exe)] + (["--threads", str(threads)] if threads else [])
    times = []
    for _ in range(n):
        with open(job) as stdin:
            t0 = time.perf_counter()
            subprocess.run(args, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
            times.append(time.perf_counter() - t0)
    return min(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("jobs", nargs="*")
    p.add_argument("-n", type=int, default=7)
    p.add_argument("-t", "--threads", type=int, default=0, help="threads (default: every core)")
    a = p.parse_intermixed_args()
    jobs = a.jobs or ["examples/si222_cu"] + sorted(f"bench/{j.stem}" for j in (ROOT / "bench").glob("*.job"))
    old, new = Path(a.old).resolve(), Path(a.new).resolve()
    print(f"{'job':24} {'old_ms':>9} {'new_ms':>9} {'speedup':>8}")
    with tempfile.TemporaryDirectory() as scratch:
        t_true = min(best("/bin/true", "/dev/null", scratch, 1, 0) for _ in range(a.n))
        for name in jobs:
            src = ROOT / name
            folder = Path(scratch) / src.name
            shutil.copytree(src.parent, folder, dirs_exist_ok=True)
            job = folder / (src.name + ".job")
            o = n_ = float("inf")
            for _ in range(a.n):  # in turn, one run each
                o = min(o, best(old, job, folder, 1, a.threads))
                n_ = min(n_, best(new, job, folder, 1, a.threads))
            print(f"{src.name:24} {o * 1e3:9.1f} {n_ * 1e3:9.1f} {o / n_:7.2f}x")
    print(f"(starting /bin/true the same way: {t_true * 1e3:.1f} ms)")


if __name__ == "__main__":
    main()

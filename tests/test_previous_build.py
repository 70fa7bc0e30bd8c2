"""Every example and benchmark job against the outputs of the build before
the vectorised kernels (tests/golden/previous_build, written by
tools/previous_build_outputs.sh).  Arithmetic may now differ in the last
bits, so the outputs are held to what they print, not to the bit:

- every number of the listing within one unit of its last printed digit,
  every other word the same;
- the same events, each value of the event table within 1e-5 relative
  (1e-6 absolute);
- the profile within 1e-5 relative (1e-6 absolute).
"""
import csv
import gzip
import io
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
GOLDEN = ROOT / "tests" / "golden" / "previous_build"
KORVA = os.environ.get("KORVA_BINARY", str(ROOT / "build" / "korva"))

# Lines that carry the clock, not the calculation.
CLOCK = re.compile(r"^\s*(Date:|Time:|CPU-time)")
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?")
REL, ABS = 1e-5, 1e-6


def cases():
    jobs = sorted((ROOT / "examples").glob("*.job")) + sorted((ROOT / "bench").glob("*.job"))
    out = [(j.stem, j, []) for j in jobs]
    out.append(("si222_sync_scan", ROOT / "examples" / "si222_sync.job", ["--scan", "si222_sync_scan.spec"]))
    return out


def last_digit_unit(token):
    mantissa, _, exponent = re.sub(r"[EeDd]", "E", token).partition("E")
    decimals = len(mantissa.partition(".")[2])
    return 10.0 ** (int(exponent or 0) - decimals)


def as_float(token):
    return float(re.sub(r"[EeDd]", "E", token))


def compare_listing(got, want):
    """The lines where the two listings differ beyond their printed precision."""
    faults = []
    got_lines = [l for l in got.splitlines() if not CLOCK.match(l)]
    want_lines = [l for l in want.splitlines() if not CLOCK.match(l)]
    if len(got_lines) != len(want_lines):
        return [f"{len(got_lines)} lines against {len(want_lines)}"]
    for n, (g, w) in enumerate(zip(got_lines, want_lines), 1):
        if g == w:
            continue
        gn, wn = NUMBER.findall(g), NUMBER.findall(w)
        same_words = NUMBER.sub("#", g).split() == NUMBER.sub("#", w).split()
        close = len(gn) == len(wn) and all(
            abs(as_float(a) - as_float(b))
            <= max(last_digit_unit(a), last_digit_unit(b)) * (1 + 1e-9)
            for a, b in zip(gn, wn))
        if not (same_words and close):
            faults.append(f"line {n}:\n  now:    {g}\n  before: {w}")
    return faults


def read_csv(text):
    return list(csv.DictReader(io.StringIO(text)))


def close(a, b):
    if a == b:
        return True
    try:
        x, y = float(a), float(b)
    except ValueError:
        return False
    return abs(x - y) <= max(ABS, REL * max(abs(x), abs(y)))


def compare_rows(got, want, key):
    faults = []
    got_keys = [tuple(r[k] for k in key) for r in got]
    want_keys = [tuple(r[k] for k in key) for r in want]
    if got_keys != want_keys:
        faults.append(f"rows now {len(got_keys)}, before {len(want_keys)}; only now: "
                      f"{sorted(set(got_keys) - set(want_keys))[:5]}, only before: "
                      f"{sorted(set(want_keys) - set(got_keys))[:5]}")
        return faults
    for n, (g, w) in enumerate(zip(got, want), 2):
        bad = [k for k in w if not close(g[k], w[k])]
        if bad:
            faults.append(f"row {n}: " + ", ".join(f"{k} {g[k]} against {w[k]}" for k in bad))
    return faults


@pytest.mark.parametrize("name,job,args", cases(), ids=[c[0] for c in cases()])
def test_within_printed_precision(tmp_path, name, job, args):
    for f in job.parent.iterdir():
        if f.is_file():
            shutil.copy(f, tmp_path)
    with open(job) as stdin:
        run = subprocess.run([KORVA, "--threads", "2", "--events", "events.csv", "--profile-csv", "profile.csv", *args],
                             stdin=stdin, capture_output=True, text=True, cwd=tmp_path, timeout=600)
    assert run.returncode == 0, run.stderr
    faults = compare_listing(run.stdout, (GOLDEN / f"{name}.lis").read_text())
    events_key = ["pass", "h2", "k2", "l2", "h3", "k3", "l3", "side"]
    faults += ["events: " + f for f in compare_rows(
        read_csv((tmp_path / "events.csv").read_text()),
        read_csv(gzip.decompress((GOLDEN / f"{name}.events.csv.gz").read_bytes()).decode()), events_key)]
    faults += ["profile: " + f for f in compare_rows(
        read_csv((tmp_path / "profile.csv").read_text()),
        read_csv(gzip.decompress((GOLDEN / f"{name}.profile.csv.gz").read_bytes()).decode()), ["psi_deg"])]
    assert not faults, f"{name}: {len(faults)} differences\n" + "\n".join(faults[:20])


@pytest.mark.parametrize("got,want,same", [
    (" 0.0145  12.40", " 0.0146  12.39", True),
    (" 0.0145  12.40", " 0.0147  12.40", False),
    (" 1.234E-03", " 1.235E-03", True),
    (" 1.234E-03", " 1.236E-03", False),
    (" i-o  2 2 0", " o-i  2 2 0", False),
])
def test_listing_comparison(got, want, same):
    assert (compare_listing(got, want) == []) is same

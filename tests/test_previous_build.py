"""Every example and benchmark job against the outputs of the build before
the vectorised kernels (tests/golden/previous_build, written by
tools/previous_build_outputs.sh).  Arithmetic may now differ in the last
bits, so the outputs are held to what they print, not to the bit:

- every number of the listing within one unit of its last printed digit,
  every other word the same;
- the same events, each value of the event table within 1e-4 relative, or
  absolutely within 1e-3 for structure factors (electrons or fm) and angles
  (degrees), whose rounding in single precision scales with the cell's
  largest terms, and 1e-6 for the rest;
- the profile within 1e-5 relative (1e-6 absolute).

The phase of a structure factor that prints as 0.00 is not compared: the
earlier build gave such a reflection (extinct by a glide or a screw) the
phase of its rounding residue; it is now exactly zero.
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
    out.append(("si222_sync_scan", ROOT / "examples" / "si222_sync.job", ["--scan", "si222_sync_scan.dat"]))
    return out


def last_digit_unit(token):
    mantissa, _, exponent = re.sub(r"[EeDd]", "E", token).partition("E")
    decimals = len(mantissa.partition(".")[2])
    return 10.0 ** (int(exponent or 0) - decimals)


def as_float(token):
    return float(re.sub(r"[EeDd]", "E", token))


# Lines that may differ, each with why.
ALLOWED = {
    # 72 lattice points of this cell whose h2 or h3 is extinct by accident
    # (both atom pairs cancel): the earlier build gave them the intensity of
    # the rounding residue, above the threshold 0; now their F is 0.
    ("p1_large_cu", "with intensity >   0.00E+00"),
}


def ignored_numbers(numbers, line):
    """Positions of an event line's numbers that carry the phase of a zero
    structure factor: phase and triplet phase after an F of 0.00."""
    if len(numbers) != 20 or not re.search(r" (i-o|o-i) ", line):
        return set()
    out = set()
    if float(numbers[3]) == 0.0:
        out |= {4, 16}
    if float(numbers[9]) == 0.0:
        out |= {10, 16}
    return out


def compare_listing(got, want, name=""):
    """The lines where the two listings differ beyond their printed precision."""
    faults = []
    got_lines = [l for l in got.splitlines() if not CLOCK.match(l)]
    want_lines = [l for l in want.splitlines() if not CLOCK.match(l)]
    if len(got_lines) != len(want_lines):
        return [f"{len(got_lines)} lines against {len(want_lines)}"]
    for n, (g, w) in enumerate(zip(got_lines, want_lines), 1):
        if g == w or any(case == name and text in w for case, text in ALLOWED):
            continue
        gn, wn = NUMBER.findall(g), NUMBER.findall(w)
        same_words = NUMBER.sub("#", g).split() == NUMBER.sub("#", w).split()
        skip = ignored_numbers(wn, w)
        close = len(gn) == len(wn) and all(
            n in skip or abs(as_float(a) - as_float(b)) <= max(last_digit_unit(a), last_digit_unit(b)) * (1 + 1e-9)
            for n, (a, b) in enumerate(zip(gn, wn)))
        if not (same_words and close):
            faults.append(f"line {n}:\n  now:    {g}\n  before: {w}")
    return faults


def read_csv(text):
    return list(csv.DictReader(io.StringIO(text)))


def close(a, b, rel=REL, absolute=ABS):
    if a == b:
        return True
    try:
        x, y = float(a), float(b)
    except ValueError:
        return False
    return abs(x - y) <= max(absolute, rel * max(abs(x), abs(y)))


def event_tolerance(column):
    """Relative and absolute tolerance of a column of the event table."""
    if column in ("F2", "F3") or column.endswith("_deg"):
        return 1e-4, 1e-3
    return 1e-4, ABS


def compare_rows(got, want, key, tolerance=lambda column: (REL, ABS)):
    faults = []
    got_keys = [tuple(r[k] for k in key) for r in got]
    want_keys = [tuple(r[k] for k in key) for r in want]
    if got_keys != want_keys:
        faults.append(f"rows now {len(got_keys)}, before {len(want_keys)}; only now: "
                      f"{sorted(set(got_keys) - set(want_keys))[:5]}, only before: "
                      f"{sorted(set(want_keys) - set(got_keys))[:5]}")
        return faults
    for n, (g, w) in enumerate(zip(got, want), 2):
        skip = set()
        if float(w.get("F2", 1)) < 0.005:
            skip |= {"phase2_deg", "trphi_deg"}
        if float(w.get("F3", 1)) < 0.005:
            skip |= {"phase3_deg", "trphi_deg"}
        bad = [k for k in w if k not in skip and not close(g[k], w[k], *tolerance(k))]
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
    faults = compare_listing(run.stdout, (GOLDEN / f"{name}.lis").read_text(), name)
    events_key = ["pass", "h2", "k2", "l2", "h3", "k3", "l3", "side"]
    faults += ["events: " + f for f in compare_rows(
        read_csv((tmp_path / "events.csv").read_text()),
        read_csv(gzip.decompress((GOLDEN / f"{name}.events.csv.gz").read_bytes()).decode()), events_key,
        event_tolerance)]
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
    # An event line: the phase of an F of 0.00 and the triplet phase may differ.
    ("  4 4 6 0.00 -13.2 31.96 0 -4 -6 615.51 -176.7 27.57 0.00 0.44 0.45 0.03 i-o 167.76 5.073 0.069 61.38",
     "  4 4 6 0.00 -179.4 31.96 0 -4 -6 615.51 -176.7 27.57 0.00 0.44 0.45 0.03 i-o 1.48 5.073 0.069 61.38", True),
    ("  4 4 6 0.01 -13.2 31.96 0 -4 -6 615.51 -176.7 27.57 0.00 0.44 0.45 0.03 i-o 167.76 5.073 0.069 61.38",
     "  4 4 6 0.01 -179.4 31.96 0 -4 -6 615.51 -176.7 27.57 0.00 0.44 0.45 0.03 i-o 1.48 5.073 0.069 61.38", False),
])
def test_listing_comparison(got, want, same):
    assert (compare_listing(got, want) == []) is same

"""One measured scan in the three formats (columns, numbered scans, NeXus) gives one
fit, through the program (korva --scan) and through korva.fit_scan; over 20
noise seeds and two crystals (one monoclinic) the fit gives back the offset,
scale and background that went in.

Run by CTest (python_scan_formats) with PYTHONPATH=build/python and
KORVA_BINARY; the NeXus part needs h5py (python3-h5py).
"""

import importlib.util
import json
import os
import subprocess
import tempfile

import numpy as np
import pytest

import korva

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KORVA = os.path.abspath(os.environ.get("KORVA_BINARY", os.path.join(ROOT, "build", "korva")))
OFFSET = 0.1
KEYS = ("offset_deg", "offset_err_deg", "scale", "scale_err", "background", "background_err", "chi2_reduced")


def job_text(name):
    text = open(os.path.join(ROOT, name)).read()
    if name.endswith("zro2_hand.job"):  # the Mo tube made a synchrotron line
        lines = text.splitlines()
        lines[3] = "1 0.7 5.43102 1 1 1 59.72"
        text = "\n".join(lines) + "\n"
    return text


# Silicon 2 2 2 over psi 0 to 60; ZrO2 0 2 0 over a full turn, measured
# over 60 degrees of it, where its events change the strong primary by a
# few per cent; the level fixes scale times I-prim plus background, so the
# background is set as high as that level for 5 % of it to lie well beyond
# its error.
CRYSTALS = [("examples/si222_sync.job", (1.0, 59.0), 50.0, 100.0),
            ("tests/cif/zro2_hand.job", (-80.0, -20.0), 1000.0, 1.0e6)]


def synthesise(result, span, scale, background, seed, step=0.01):
    psi = np.round(np.arange(span[0], span[1] + 1e-9, step), 10)
    mean = scale * np.interp(psi - OFFSET, result.profile.psi_deg, result.profile.calculated) + background
    monitor = np.random.default_rng(seed + 1000).uniform(0.9e5, 1.1e5, psi.size)
    counts = np.random.default_rng(seed).poisson(mean * monitor / monitor.mean()).astype(float)
    return psi, counts, monitor


def write_columns(path, psi, counts, monitor):
    with open(path, "w") as f:
        f.write("# synthetic: KORVA's calculated profile, offset %g, Poisson noise\npsi,counts,monitor\n" % OFFSET)
        for a, c, m in zip(psi, counts, monitor):
            f.write("%r,%r,%r\n" % (a, c, m))


def write_numbered(path, psi, counts, monitor):
    with open(path, "w") as f:
        f.write("#F %s\n#C synthetic: KORVA's calculated profile, offset %g, Poisson noise\n\n" % (path, OFFSET))
        f.write("#S 1 ascan psi (a decoy: another scan first)\n#L Psi  Monitor  Detector\n1 1 1\n2 1 2\n\n")
        f.write("#S 2 ascan psi\n#N 4\n#L Psi  Two Theta  Monitor  Detector\n")
        for a, c, m in zip(psi, counts, monitor):
            f.write("%r 28.0 %r %r\n" % (a, m, c))


def program_fit(job, scan_file, *options):
    out = os.path.join(os.path.dirname(scan_file), "fit.json")
    done = subprocess.run([KORVA, "--threads", "1", "--scan", scan_file, "--fit-out", out, *options],
                          input=job, text=True, capture_output=True, cwd=os.path.dirname(scan_file))
    assert done.returncode == 0, done.stderr
    return json.load(open(out))


@pytest.mark.parametrize("name, span, scale, background", CRYSTALS)
def test_three_formats_one_fit_and_the_truth_over_seeds(name, span, scale, background):
    job = job_text(name)
    result = korva.run(job, threads=2)
    assert result.status == 0, result.message
    h5py = importlib.util.find_spec("h5py")
    if h5py is not None:
        spec = importlib.util.spec_from_file_location("synth_nexus", os.path.join(ROOT, "tools", "synth_nexus.py"))
        synth = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(synth)
    z = {k: [] for k in ("offset_deg", "scale", "background")}
    truth = {"offset_deg": OFFSET, "scale": scale, "background": background}
    with tempfile.TemporaryDirectory(prefix="korva_formats_") as d:
        for seed in range(1, 21):
            psi, counts, monitor = synthesise(result, span, scale, background, seed)
            write_columns(os.path.join(d, "scan.csv"), psi, counts, monitor)
            write_numbered(os.path.join(d, "scan.dat"), psi, counts, monitor)
            columns = program_fit(job, os.path.join(d, "scan.csv"), "--monitor-column", "monitor")
            numbered_fit = program_fit(job, os.path.join(d, "scan.dat"), "--monitor-column", "Monitor")
            python = korva.fit_scan(result, psi, counts, monitor=monitor).as_dict()
            fits = [columns, numbered_fit, python]
            if h5py is not None:
                synth.write_nexus(os.path.join(d, "scan.nxs"), psi, counts, monitor)
                scan = korva.read_nexus(os.path.join(d, "scan.nxs"), monitor="ic1monitor")
                fits.append(korva.fit_scan(result, scan.psi, scan.counts, monitor=scan.monitor).as_dict())
            for f in fits:
                assert f["determined"], f["reason"]
                for k in KEYS:
                    assert f[k] == pytest.approx(columns[k], rel=1e-9, abs=1e-12), (seed, k)
            assert abs(columns["offset_deg"] - OFFSET) <= 0.005
            assert abs(columns["offset_deg"] - OFFSET) <= 3 * columns["offset_err_deg"]
            assert columns["scale"] == pytest.approx(scale, rel=0.02)
            assert columns["background"] == pytest.approx(background, rel=0.05)
            for k in z:
                err = "offset_err_deg" if k == "offset_deg" else k + "_err"
                z[k].append((columns[k] - truth[k]) / columns[err])
    # The deviations scatter about 0 with a spread near 1: errors that mean something.
    for k, values in z.items():
        assert abs(np.mean(values)) < 0.75, k
        assert 0.5 < np.sqrt(np.mean(np.square(values))) < 1.6, k


NUMBERED_TWO = "#S 1 ascan\n#L Psi  Monitor  Detector\n10 1 5\n11 1 6\n"
HOSTILE = [
    ("empty", "scan.txt", "", [], 1),
    ("one point", "scan.txt", "10 100\n", [], 0),
    ("counts not numbers", "scan.txt", "10 nan\n11 inf\n12 100\n", [], 0),
    ("no such scan", "scan.dat", NUMBERED_TWO, ["--scan-number", "3"], 1),
    ("no such column", "scan.dat", NUMBERED_TWO, ["--monitor-column", "mon"], 1),
    ("psi turning back", "scan.txt", "".join("%g %d\n" % (30 - 0.1 * i if i % 2 else 20 + 0.1 * i, 100 + i)
                                               for i in range(100)), [], 0),
    ("psi repeated", "scan.txt", "".join("%g %d\n" % (20 + 0.1 * (i // 2), 100) for i in range(100)), [], 0),
]


@pytest.mark.parametrize("name, file, text, options, status", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_scans_stop_or_leave_the_fit_undetermined(name, file, text, options, status):
    job = job_text("examples/si222_sync.job")
    with tempfile.TemporaryDirectory(prefix="korva_hostile_") as d:
        open(os.path.join(d, file), "w").write(text)
        done = subprocess.run([KORVA, "--threads", "1", "--scan", file, "--fit-out", "fit.json", *options],
                              input=job, text=True, capture_output=True, cwd=d)
        assert done.returncode == status, done.stderr
        if status == 1:
            assert done.stderr.startswith("korva: "), done.stderr
            assert not os.path.exists(os.path.join(d, "fit.json"))
            return
        fit = json.load(open(os.path.join(d, "fit.json")))
        assert not fit["determined"] and fit["reason"]
        outputs = [done.stdout, open(os.path.join(d, "fit.json")).read(), open(os.path.join(d, "si222_sync.cal")).read()]
        for out in outputs:
            assert "nan" not in out.lower() and "inf" not in out.lower().replace("info", "")


def test_nexus_example_gives_its_golden_fit():
    pytest.importorskip("h5py", reason="read_nexus needs h5py (apt-get install -y python3-h5py)")
    result = korva.run(job_text("examples/si222_sync.job"), threads=1)
    scan = korva.read_nexus(os.path.join(ROOT, "examples", "si222_sync_scan.nxs"), monitor="ic1monitor")
    fit = korva.fit_scan(result, scan.psi, scan.counts, monitor=scan.monitor).as_dict()
    golden = os.path.join(ROOT, "tests", "golden", "si222_sync_scan_nexus.fit.json")
    if os.environ.get("KORVA_REGENERATE_GOLDEN"):
        json.dump(fit, open(golden, "w"), indent=1)
    want = json.load(open(golden))
    assert fit.keys() == want.keys()
    for k in KEYS + ("points", "dropped", "determined"):
        assert fit[k] == pytest.approx(want[k], rel=1e-9), k
    assert [p["psi_deg"] for p in fit["peaks"]] == pytest.approx([p["psi_deg"] for p in want["peaks"]])
    assert [[e["h2"] for e in p["events"]] for p in fit["peaks"]] == [[e["h2"] for e in p["events"]] for p in want["peaks"]]
    assert abs(fit["offset_deg"] - OFFSET) <= 3 * fit["offset_err_deg"]

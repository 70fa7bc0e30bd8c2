"""korva.fit_scan and korva.read_nexus on scans made from a job's own profile.

The measured scans are made here with numpy: scale * calculated(psi - 0.1)
+ background, the profile interpolated linearly, with Poisson noise of
fixed seeds; the fit must give back what went in.  Run by CTest
(python_fit) with PYTHONPATH=build/python; the NeXus tests need h5py
(python3-h5py) and skip without it.
"""

import importlib.util
import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import korva
from korva.fit import steps_per_degree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYNTH = os.path.join(ROOT, "tools", "synth_nexus.py")
KORVA = os.path.abspath(os.environ.get("KORVA_BINARY", os.path.join(ROOT, "build", "korva")))
OFFSET, SCALE, BACKGROUND = 0.1, 50.0, 100.0
SI_PSI = np.round(np.arange(1.0, 59.0001, 0.01), 10)  # inside 0..60 less the offset searched


def load_synth():
    spec = importlib.util.spec_from_file_location("synth_nexus", SYNTH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def si():
    r = korva.run(open(os.path.join(ROOT, "examples", "si222_sync.job")).read(), threads=2)
    assert r.status == 0
    return r


@pytest.fixture(scope="module")
def zro2():
    # Monoclinic ZrO2 0 2 0, with synchrotron radiation of 0.7 A instead of
    # the Mo tube.
    lines = open(os.path.join(ROOT, "tests", "cif", "zro2_hand.job")).read().splitlines()
    assert lines[3] == "Mo"
    lines[3] = "1 0.7 5.43102 1 1 1 59.72"
    r = korva.run("\n".join(lines) + "\n", threads=2)
    assert r.status == 0, r.message
    return r


@pytest.fixture
def nexus():
    h5py = pytest.importorskip("h5py", reason="read_nexus needs h5py (apt-get install -y python3-h5py)")
    return h5py, load_synth()


def expected(result, psi, scale=SCALE, background=BACKGROUND, offset=OFFSET, monitor=None):
    p = result.profile
    mean = scale * np.interp(psi - offset, np.asarray(p["psi_deg"]), np.asarray(p["calculated"])) + background
    if monitor is not None:
        mean = mean * monitor / monitor.mean()
    return mean


def measured(result, psi, seed, **kw):
    return np.random.default_rng(seed).poisson(expected(result, psi, **kw)).astype(float)


def deviations(fit, scale=SCALE, background=BACKGROUND):
    """(fit - truth) / standard error of offset, scale and background."""
    return np.array([(fit.offset_deg - OFFSET) / fit.offset_err_deg, (fit.scale - scale) / fit.scale_err,
                     (fit.background - background) / fit.background_err])


def no_nan(value):
    """True when no float in the nested dicts and lists is NaN or infinite."""
    if isinstance(value, dict):
        return all(no_nan(v) for v in value.values())
    if isinstance(value, (list, tuple)):
        return all(no_nan(v) for v in value)
    return not isinstance(value, float) or math.isfinite(value)


def test_silicon_over_twenty_seeds(si):
    z = []
    for seed in range(20):
        f = korva.fit_scan(si, SI_PSI, measured(si, SI_PSI, seed))
        assert f.determined, f.reason
        assert f.points == SI_PSI.size and f.dropped == 0
        assert abs(f.offset_deg - OFFSET) < 0.005
        assert abs(f.scale / SCALE - 1) < 0.02
        assert abs(f.background / BACKGROUND - 1) < 0.05
        d = deviations(f)
        assert np.all(np.abs(d) < 3), (seed, d)
        assert 0.9 < f.chi2_reduced < 1.1
        assert no_nan(f.as_dict())
        z.append(d)
    z = np.array(z)
    # The standard errors mean what they say: the deviations in units of
    # them centre on 0 (the mean of 20 has an error of 0.22) with a spread
    # near 1.
    assert np.all(np.abs(z.mean(axis=0)) < 0.75), z.mean(axis=0)
    assert np.all((z.std(axis=0) > 0.5) & (z.std(axis=0) < 1.6)), z.std(axis=0)


def test_silicon_peaks_are_named_by_the_listed_events(si):
    f = korva.fit_scan(si, SI_PSI, measured(si, SI_PSI, 0))
    ev = si.events
    listed = {(tuple(int(ev[c][i]) for c in ("h2", "k2", "l2")), tuple(int(ev[c][i]) for c in ("h3", "k3", "l3")),
               ev["side"][i]): (float(ev["psi_deg"][i]), ev["i_rise"][i] >= ev["i_fall"][i]) for i in range(len(ev))}
    named = set()
    for peak in f.peaks:
        assert isinstance(peak["dip"], bool) and peak["height"] != 0
        for e in peak["events"]:
            key = (tuple(e["h2"]), tuple(e["h3"]), e["side"])
            psi, rise = listed[key]
            assert e["psi_deg"] == pytest.approx(psi, abs=1e-4) and e["rise"] == rise
            # h2 + h3 is the primary reflection 2 2 2.
            assert [a + b for a, b in zip(e["h2"], e["h3"])] == [2, 2, 2]
            assert abs(psi - (peak["psi_deg"] - f.offset_deg)) <= 0.05 + 1e-9
            named.add(key)
    # Every event of the listing (all within the measured range) stands out.
    assert named == set(listed)


def test_fitted_width(si):
    # The profile broadened on its grid by a Gaussian of FWHM 0.03 degrees.
    p = si.profile
    grid, calc = np.asarray(p["psi_deg"]), np.asarray(p["calculated"])
    step = grid[1] - grid[0]
    sigma = 0.03 / (2 * math.sqrt(2 * math.log(2)))
    k = np.arange(-40, 41) * step
    kernel = np.exp(-0.5 * (k / sigma) ** 2)
    wide = np.convolve(np.pad(calc, 40, mode="edge"), kernel / kernel.sum(), mode="valid")
    lam = SCALE * np.interp(SI_PSI - OFFSET, grid, wide) + BACKGROUND
    y = np.random.default_rng(7).poisson(lam).astype(float)
    f = korva.fit_scan(si, SI_PSI, y, fit_width=True)
    assert f.determined, f.reason
    assert abs(f.width_deg - 0.03) < 3 * f.width_err_deg and f.width_err_deg < 0.003
    assert np.all(np.abs(deviations(f)) < 3)
    d = f.as_dict()
    assert {"width_deg", "width_err_deg"} <= set(d)
    assert "width_deg" not in korva.fit_scan(si, SI_PSI, y).as_dict()


def test_non_cubic_with_monitor_and_errors(zro2):
    # The 0 2 0 primary is strong and the events change it by a few per
    # cent: scale and background are told apart by the events only, so they
    # are checked against their errors.
    psi = np.round(np.arange(-179.0, 179.0001, 0.02), 10)
    monitor = 1e5 * (1 + 0.2 * np.sin(np.radians(psi)))
    scale, background = 2000.0, 2e4
    y = measured(zro2, psi, 3, scale=scale, background=background, monitor=monitor)
    f = korva.fit_scan(zro2, psi, y, monitor=monitor)
    assert f.determined, f.reason
    assert abs(f.offset_deg - OFFSET) < 0.005
    assert np.all(np.abs(deviations(f, scale, background)) < 3)
    assert 0.9 < f.chi2_reduced < 1.1
    # Without the monitor its drift of 20 % swamps the events.
    drift = korva.fit_scan(zro2, psi, y)
    assert not drift.determined and "shows nothing" in drift.reason
    # Errors given (those of the counts expected) in place of Poisson's.
    sigma = np.sqrt(expected(zro2, psi, scale=scale, background=background, monitor=monitor))
    g = korva.fit_scan(zro2, psi, y, errors=sigma, monitor=monitor)
    assert g.determined and np.all(np.abs(deviations(g, scale, background)) < 3)


@pytest.mark.parametrize("first, last, zsw", [(0.0, 60.0, 150.0), (-180.0, 180.0, 10.0), (0.3, 7.1, 33.3),
                                              (-5.0, 5.0, 1000.0), (10.0, 350.0, 0.5)])
def test_steps_per_degree_of_a_single_precision_grid(first, last, zsw):
    n = int(round((last - first) * zsw))
    grid = np.float32(first) + np.arange(n + 1, dtype=np.float32) / np.float32(zsw)
    assert steps_per_degree(grid.astype(float)) == pytest.approx(zsw, rel=1e-12)
    with pytest.raises(ValueError, match="even grid"):
        steps_per_degree(np.r_[grid[: n // 2], grid[n // 2 + 1:]].astype(float))


def test_odd_arguments_raise(si):
    y = measured(si, SI_PSI, 0)
    cases = [
        (dict(psi=SI_PSI[:-1], counts=y), ValueError, "counts has 5801 values, psi 5800"),
        (dict(psi=SI_PSI.reshape(1, -1), counts=y.reshape(1, -1)), ValueError, "1-D"),
        (dict(psi=["a"] * 3, counts=[1, 2, 3]), ValueError, "numbers"),
        (dict(psi=SI_PSI, counts=y, errors=np.ones(3)), ValueError, "errors has 3"),
        (dict(psi=SI_PSI, counts=y, monitor=np.ones(3)), ValueError, "monitor has 3"),
        (dict(psi=SI_PSI, counts=y, max_offset=-1), ValueError, "max_offset"),
        (dict(psi=SI_PSI, counts=y, index_tolerance=float("nan")), ValueError, "index_tolerance"),
        (dict(psi=SI_PSI, counts=y, fit_width="yes"), ValueError, "fit_width"),
    ]
    for kw, error, text in cases:
        with pytest.raises(error, match=text):
            korva.fit_scan(si, **kw)
    with pytest.raises(TypeError, match="korva.Result"):
        korva.fit_scan(si.profile, SI_PSI, y)
    stopped = korva.run("A job\nx.ps\n5.43 5.43 5.43 90 90 90\nCu\n")
    with pytest.raises(ValueError, match="status 1"):
        korva.fit_scan(stopped, SI_PSI, y)
    # The extension's own checks, for callers without a Result.
    from korva._korva import fit_scan as raw
    calc = np.asarray(si.profile["calculated"])
    event = dict(h2=[1], k2=[1], l2=[-1], h3=[1], k3=[1], l3=[3], side=["o-i"], event_psi=[3.41], i_rise=[104.0],
                 i_fall=[0.0])
    assert raw(0.0, 150.0, calc, SI_PSI, y, **event)["determined"]
    for change, text in [(dict(side=["up"]), "i-o"), (dict(k3=[]), "k3 has 0 values"),
                         (dict(event_psi=[float("inf")]), "event psi")]:
        with pytest.raises(ValueError, match=text):
            raw(0.0, 150.0, calc, SI_PSI, y, **dict(event, **change))
    for args, text in [((0.0, 0.0, calc, SI_PSI, y), "steps per degree"), ((0.0, 150.0, calc, SI_PSI, y[:9]), "counts"),
                       ((float("nan"), 150.0, calc, SI_PSI, y), "psi start")]:
        with pytest.raises(ValueError, match=text):
            raw(*args, **event)


def test_data_that_cannot_fix_the_fit(si):
    y = measured(si, SI_PSI, 0)
    cases = [
        ("all counts NaN", SI_PSI, np.full(SI_PSI.size, np.nan), SI_PSI.size, 0.5, "only 0 measured points"),
        ("two points", SI_PSI[:2], y[:2], 0, 0.5, "only 2 measured points"),
        ("beyond the calculation", SI_PSI + 100, y, 0, 0.5, "only 0 measured points"),
        ("a level scan", SI_PSI, np.full(SI_PSI.size, 500.0), 0, 0.5, "shows nothing"),
        ("the offset at the end of the search", SI_PSI, y, 0, 0.1, "edge of its range"),
    ]
    for name, psi, counts, dropped, max_offset, reason in cases:
        d = korva.fit_scan(si, psi, counts, max_offset=max_offset).as_dict()
        assert not d["determined"], name
        assert d["dropped"] == dropped, name
        assert re.search(reason, d["reason"]), (name, d["reason"])
        assert all(d[k] is None for k in ("offset_deg", "scale", "background", "chi2_reduced")), name
        assert no_nan(d), name


def test_nexus_round_trip_gives_the_same_fit(si, nexus, tmp_path):
    h5py, synth = nexus
    monitor = np.round(8e4 * (1 + 0.1 * np.cos(np.radians(6 * SI_PSI))))
    y = measured(si, SI_PSI, 11, monitor=monitor)
    path = tmp_path / "si222.nxs"
    synth.write_nexus(path, SI_PSI, y, monitor)
    with h5py.File(path, "r") as f:
        assert "synthetic" in f.attrs["synthetic"].lower() and "Synthetic" in f["entry1/note/data"].asstr()[()]
    scan = korva.read_nexus(path, monitor="ic1monitor")
    assert scan.paths == {"psi": "/entry1/measurement/psi", "counts": "/entry1/measurement/sum",
                          "monitor": "/entry1/measurement/ic1monitor"}
    np.testing.assert_array_equal(scan.psi, SI_PSI)
    np.testing.assert_array_equal(scan.counts, y)
    np.testing.assert_array_equal(scan.monitor, monitor)
    a = korva.fit_scan(si, SI_PSI, y, monitor=monitor)
    b = korva.fit_scan(si, scan.psi, scan.counts, monitor=scan.monitor)
    assert a.determined and a.as_dict() == b.as_dict()
    assert abs(a.offset_deg - OFFSET) < 0.005 and np.all(np.abs(deviations(a)) < 3)
    assert korva.read_nexus(path).monitor is None


def test_synth_nexus_from_a_profile_csv(si, nexus, tmp_path):
    # The profile CSV as the program writes it.
    csv = tmp_path / "profile.csv"
    with open(os.path.join(ROOT, "examples", "si222_sync.job")) as job:
        done = subprocess.run([KORVA, "--threads", "1", "--profile-csv", str(csv)], stdin=job, capture_output=True,
                              cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    out = tmp_path / "made.nxs"
    args = [sys.executable, SYNTH, str(csv), str(out), "--offset", "0.1", "--scale", "50", "--background", "100",
            "--step", "0.01", "--no-noise"]
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    scan = korva.read_nexus(out)
    np.testing.assert_allclose(scan.psi, np.arange(6001) * 0.01, atol=1e-9)
    np.testing.assert_allclose(scan.counts, expected(si, scan.psi), rtol=1e-12)
    done = subprocess.run(args[:-1] + ["--seed", "4", "--monitor", "1e5"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    scan = korva.read_nexus(out, monitor="ic1monitor")
    f = korva.fit_scan(si, scan.psi, scan.counts, monitor=scan.monitor)
    assert f.determined and abs(f.offset_deg - OFFSET) < 0.005 and np.all(np.abs(deviations(f)) < 3)
    bad = subprocess.run([sys.executable, SYNTH, str(tmp_path / "none.csv"), str(out)], capture_output=True, text=True)
    assert bad.returncode == 1 and "synth_nexus:" in bad.stderr


def write_layout(h5py, path, layout):
    """A file of groups {path: (attributes, {dataset: values})}, root attributes under "/"."""
    with h5py.File(path, "w") as f:
        for group, (attrs, sets) in layout.items():
            g = f if group == "/" else f.require_group(group)
            for k, v in attrs.items():
                g.attrs[k] = v
            for name, values in sets.items():
                g[name] = values


N = np.arange(5.0)
LAYOUTS = [
    # Older I16 files: no signal, the azimuth as diffcalc's psic, and the
    # whole-detector sum beside the regions of interest.
    ("entry1 without signal", {"/entry1": ({"NX_class": "NXentry"}, {}),
                               "/entry1/measurement": ({"NX_class": "NXdata"},
                                                       {"psic": N, "roi2_sum": 2 * N, "sum": 3 * N, "rc": N})},
     {}, "/entry1/measurement/psic", "/entry1/measurement/sum"),
    # Newer ones: /entry, the file's default, whose measurement's signal
    # is the ring current.
    ("signal a beam current", {"/": ({"default": "entry"}, {}),
                               "/entry": ({"NX_class": "NXentry"}, {}),
                               "/entry/measurement": ({"NX_class": "NXdata", "signal": "rc"},
                                                      {"psi": N, "rc": N + 300, "roi2_sum": 2 * N})},
     {}, "/entry/measurement/psi", "/entry/measurement/roi2_sum"),
    ("the NXdata signal", {"/entry": ({"NX_class": "NXentry", "default": "data"}, {}),
                           "/entry/data": ({"NX_class": "NXdata", "signal": "apd_counts"},
                                           {"azimuth": N, "apd_counts": 4 * N, "sum": N})},
     {}, "/entry/data/azimuth", "/entry/data/apd_counts"),
    ("named by the caller", {"/entry1/measurement": ({}, {"psi": N, "roi1_sum": N, "theta": N + 1}),
                             "/entry1/pil3_100k": ({}, {"sum": 5 * N})},
     {"psi": "theta", "counts": "/entry1/pil3_100k/sum"}, "/entry1/measurement/theta", "/entry1/pil3_100k/sum"),
]


@pytest.mark.parametrize("name, layout, names, psi_path, counts_path", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_read_nexus_layouts(nexus, tmp_path, name, layout, names, psi_path, counts_path):
    h5py, _ = nexus
    path = tmp_path / "scan.nxs"
    write_layout(h5py, path, layout)
    scan = korva.read_nexus(path, **names)
    assert (scan.paths["psi"], scan.paths["counts"], scan.paths["monitor"]) == (psi_path, counts_path, None)
    with h5py.File(path, "r") as f:
        np.testing.assert_array_equal(scan.psi, f[psi_path][()])
        np.testing.assert_array_equal(scan.counts, f[counts_path][()])


def test_read_nexus_errors(nexus, tmp_path):
    h5py, _ = nexus
    path = tmp_path / "scan.nxs"
    with pytest.raises(FileNotFoundError):
        korva.read_nexus(tmp_path / "missing.nxs")
    cases = [
        ({"/other": ({}, {"x": N})}, {}, KeyError, "no NXentry.*other"),
        ({"/entry1": ({"NX_class": "NXentry"}, {"title": N})}, {}, KeyError, "no measurement or NXdata"),
        ({"/entry1/measurement": ({}, {"eta": N, "sum": N})}, {}, KeyError, "psi: none of .* datasets there: eta, sum"),
        ({"/entry1/measurement": ({}, {"psi": N, "ic1monitor": N})}, {}, KeyError, "counts: no signal"),
        ({"/entry1/measurement": ({}, {"psi": N, "sum": N})}, {"monitor": "ic1monitor"}, KeyError,
         "no dataset 'ic1monitor'.*psi, sum"),
        ({"/entry1/measurement": ({}, {"psi": N, "sum": N[:3]})}, {}, ValueError, "3 points, psi .* 5"),
        ({"/entry1/measurement": ({}, {"psi": N, "image": np.zeros((5, 2))})}, {"counts": "image"}, ValueError,
         "2 dimensions"),
    ]
    for layout, names, error, text in cases:
        write_layout(h5py, path, layout)
        with pytest.raises(error, match=text):
            korva.read_nexus(path, **names)

#!/usr/bin/env python3
"""Writes a synthetic psi-scan as a NeXus (HDF5) file, for tests and examples.

The layout is that of point scans written by GDA (Diamond's I16 and
others): the columns of the scan as 1-D datasets in /entry1/measurement,
an NXdata group whose signal is the detector sum:

    /                      NX_class NXroot, default entry1, synthetic (a note)
    /entry1                NXentry, default measurement
    /entry1/measurement    NXdata, signal sum, axes psi
        psi                degrees
        sum                counts
        ic1monitor         monitor counts (when given)
    /entry1/note           NXnote: that the data are synthetic, and how made

From a profile CSV (korva --profile-csv: psi_deg, calculated) the counts
are made as scale * calculated(psi - offset) + background, the profile
interpolated linearly, times the monitor over its mean when there is one,
with Poisson noise unless --no-noise; a CSV with psi_deg and counts (and
monitor) columns is written as it is.

    tools/synth_nexus.py si222.csv si222.nxs --offset 0.1 --scale 50 --background 100 --step 0.01 --seed 1

Needs numpy and h5py (Debian: python3-numpy python3-h5py).
"""

import argparse
import csv
import sys

import numpy as np

NOTE = "Synthetic data, not a measurement: made by korva's tools/synth_nexus.py"


def synthesise(profile_psi, calculated, psi, offset=0.0, scale=1.0, background=0.0, monitor=None, seed=None):
    """Counts at psi: scale * calculated(psi - offset) + background, times
    the monitor over its mean when given; Poisson noise from a generator of
    the seed, none when seed is None."""
    mean = scale * np.interp(np.asarray(psi, dtype=float) - offset, profile_psi, calculated) + background
    if monitor is not None:
        monitor = np.asarray(monitor, dtype=float)
        mean = mean * monitor / monitor.mean()
    if seed is None:
        return mean
    return np.random.default_rng(seed).poisson(mean).astype(float)


def write_nexus(path, psi, counts, monitor=None, *, note=NOTE, entry="entry1", psi_name="psi", counts_name="sum",
                monitor_name="ic1monitor"):
    """Writes the scan to path in the layout above; the arrays have equal length."""
    import h5py

    psi = np.asarray(psi, dtype=float)
    counts = np.asarray(counts, dtype=float)
    if psi.ndim != 1 or counts.shape != psi.shape:
        raise ValueError("psi and counts must be 1-D arrays of equal length")
    if monitor is not None:
        monitor = np.asarray(monitor, dtype=float)
        if monitor.shape != psi.shape:
            raise ValueError("the monitor must have as many values as psi")
    with h5py.File(path, "w") as f:
        f.attrs["NX_class"] = "NXroot"
        f.attrs["default"] = entry
        f.attrs["creator"] = "korva tools/synth_nexus.py"
        f.attrs["synthetic"] = note
        e = f.create_group(entry)
        e.attrs["NX_class"] = "NXentry"
        e.attrs["default"] = "measurement"
        e["title"] = "synthetic psi-scan, %d points" % psi.size
        n = e.create_group("note")
        n.attrs["NX_class"] = "NXnote"
        n["type"] = "text/plain"
        n["description"] = "synthetic"
        n["data"] = note
        m = e.create_group("measurement")
        m.attrs["NX_class"] = "NXdata"
        m.attrs["signal"] = counts_name
        m.attrs["axes"] = psi_name
        m.attrs[psi_name + "_indices"] = 0
        m.create_dataset(psi_name, data=psi).attrs["units"] = "deg"
        m.create_dataset(counts_name, data=counts).attrs["units"] = "counts"
        if monitor is not None:
            m.create_dataset(monitor_name, data=monitor).attrs["units"] = "counts"


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if not rows:
        raise ValueError("%s is empty" % path)
    head = [h.strip() for h in rows[0]]
    # An empty field (the profile's measured column where nothing was
    # measured) reads as NaN.
    columns = {h: np.array([float(r[i]) if r[i].strip() else np.nan for r in rows[1:] if r], dtype=float)
               for i, h in enumerate(head)}
    if "psi_deg" not in columns:
        raise ValueError("%s has no psi_deg column (columns: %s)" % (path, ", ".join(head)))
    return columns


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("csv", help="profile CSV (psi_deg, calculated) or scan CSV (psi_deg, counts[, monitor])")
    ap.add_argument("output", help="NeXus file to write")
    ap.add_argument("--offset", type=float, default=0.0, help="psi offset of the measured scale, degrees")
    ap.add_argument("--scale", type=float, default=1.0, help="counts per calculated cps")
    ap.add_argument("--background", type=float, default=0.0, help="flat background, counts")
    ap.add_argument("--step", type=float, help="psi step of the points, degrees (default: the profile's grid)")
    ap.add_argument("--monitor", type=float, help="mean monitor counts: the monitor varies by 10%% over the scan")
    ap.add_argument("--seed", type=int, default=0, help="seed of the Poisson noise")
    ap.add_argument("--no-noise", action="store_true", help="the expected counts, without noise")
    a = ap.parse_args(argv)
    try:
        columns = read_csv(a.csv)
        if "counts" in columns:
            psi, counts, monitor = columns["psi_deg"], columns["counts"], columns.get("monitor")
        elif "calculated" in columns:
            grid = columns["psi_deg"]
            if a.step is None:
                psi = grid.copy()
            else:
                if not a.step > 0:
                    raise ValueError("--step must be above 0")
                psi = np.arange(grid[0], grid[-1] + 0.5 * a.step, a.step)
                psi = psi[psi <= grid[-1]]
            monitor = None
            if a.monitor is not None:
                # A slow drift, as of a decaying beam.
                monitor = np.round(a.monitor * (1.0 + 0.1 * np.cos(np.linspace(0.0, np.pi, psi.size))))
            counts = synthesise(grid, columns["calculated"], psi, a.offset, a.scale, a.background, monitor,
                                None if a.no_noise else a.seed)
        else:
            raise ValueError("%s has neither a calculated nor a counts column" % a.csv)
        write_nexus(a.output, psi, counts, monitor)
    except (OSError, ValueError) as e:
        print("synth_nexus: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

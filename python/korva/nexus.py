"""korva.read_nexus: a measured psi-scan from a NeXus (HDF5) file.

Beamlines that write scans with GDA, Diamond's I16 among them, keep every
scanned and counted quantity of a point scan as a 1-D dataset in one
group, /entry1/measurement (an NXdata group; newer files name the entry
/entry): the azimuth as 'psi' (or the diffcalc constraint 'psic'), the
detector as 'sum', 'roi2_sum' and the like, the ion chamber as
'ic1monitor'.  The counts default to the group's signal unless that is a
monitor, time or beam current.
"""

import dataclasses
import os
import re

import h5py
import numpy as np

PSI_NAMES = ("psi", "psic", "azimuth", "azim")
COUNT_NAMES = ("sum", "total", "counts", "APD")
ROI_SUM = re.compile(r"^roi\d+_sum$")
# Signals that are not the scattered intensity: monitors, times, currents,
# attenuation.
NOT_COUNTS = {"rc", "ic1monitor", "monitor", "count_time", "time", "timesec", "timefromepoch", "transmission"}


@dataclasses.dataclass(frozen=True)
class NexusScan:
    """The arrays of a measured scan and where they were found.

    psi, counts  1-D float arrays of equal length
    monitor      the monitor array, or None when none was asked for
    paths        {"psi": ..., "counts": ..., "monitor": ...}: the datasets
                 read, in the file (monitor None when none)
    file         the file read
    """

    psi: np.ndarray
    counts: np.ndarray
    monitor: object
    paths: dict
    file: str

    def as_dict(self):
        return dataclasses.asdict(self)


def _text(value):
    """An attribute as str (h5py gives bytes, str or arrays of them)."""
    if isinstance(value, np.ndarray):
        if value.size != 1:
            return None
        value = value.reshape(-1)[0]
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value if isinstance(value, str) else None


def _nx_class(obj):
    return _text(obj.attrs.get("NX_class"))


def _member(parent, name):
    """parent[name], or None when it is missing or a link that leads
    nowhere (detector images often live in files not copied along)."""
    try:
        return parent.get(name)
    except (KeyError, OSError, ValueError):
        return None


def _groups(parent):
    return [g for g in (_member(parent, k) for k in sorted(parent)) if isinstance(g, h5py.Group)]


def _entry(f):
    """The file's default entry, else entry1 or entry, else the first NXentry."""
    name = _text(f.attrs.get("default"))
    if name and isinstance(_member(f, name), h5py.Group):
        return f[name]
    for name in ("entry1", "entry"):
        if isinstance(_member(f, name), h5py.Group):
            return f[name]
    for g in _groups(f):
        if _nx_class(g) == "NXentry":
            return g
    raise KeyError("no NXentry group in %s; groups at the top: %s" % (f.filename, ", ".join(sorted(f)) or "none"))


def _default_data(entry):
    """The entry's default NXdata group (its 'default' attribute), or None."""
    name = _text(entry.attrs.get("default"))
    if name and isinstance(_member(entry, name), h5py.Group):
        return entry[name]
    return None


def _scan_group(entry):
    """Where the scan's columns are: measurement, else the default NXdata,
    else the first NXdata of the entry."""
    if isinstance(_member(entry, "measurement"), h5py.Group):
        return entry["measurement"]
    data = _default_data(entry)
    if data is not None:
        return data
    for g in _groups(entry):
        if _nx_class(g) == "NXdata":
            return g
    raise KeyError("no measurement or NXdata group in %s; groups in it: %s"
                   % (entry.name, ", ".join(g.name for g in _groups(entry)) or "none"))


def _columns(group):
    out = []
    for k in sorted(group):
        ds = _member(group, k)
        if isinstance(ds, h5py.Dataset) and ds.ndim == 1:
            out.append(k)
    return out


def _dataset(f, group, name, what):
    """The dataset named: a name within the scan group, or a path in the file."""
    if "/" in name:
        obj = _member(f, name if name.startswith("/") else "/" + name)
        where = "the file"
    else:
        obj = _member(group, name)
        where = group.name
    if not isinstance(obj, h5py.Dataset):
        raise KeyError("%s: no dataset %r in %s; 1-D datasets in %s: %s"
                       % (what, name, where, group.name, ", ".join(_columns(group)) or "none"))
    return obj


def _signal_names(group, entry):
    """The signal attribute of the scan group, then of the entry's default
    NXdata: (group, name) pairs."""
    out = []
    for g in (group, _default_data(entry)):
        if g is not None:
            name = _text(g.attrs.get("signal"))
            if name:
                out.append((g, name))
    return out


def _default_counts(group, entry):
    for g, name in _signal_names(group, entry):
        ds = _member(g, name)
        if isinstance(ds, h5py.Dataset) and ds.ndim == 1 and name.lower() not in NOT_COUNTS:
            return ds
    columns = _columns(group)
    for name in COUNT_NAMES[:1] + tuple(c for c in columns if ROI_SUM.match(c)) + COUNT_NAMES[1:]:
        if name in columns:
            return group[name]
    raise KeyError("counts: no signal and none of %s in %s; 1-D datasets there: %s; name one with counts="
                   % (", ".join(("sum", "roi*_sum") + COUNT_NAMES[1:]), group.name, ", ".join(columns) or "none"))


def _default_psi(group):
    columns = _columns(group)
    for name in PSI_NAMES:
        if name in columns:
            return group[name]
    raise KeyError("psi: none of %s in %s; 1-D datasets there: %s; name one with psi="
                   % (", ".join(PSI_NAMES), group.name, ", ".join(columns) or "none"))


def _array(ds, what):
    if ds.ndim != 1:
        raise ValueError("%s: %s has %d dimensions; a point scan's columns have one" % (what, ds.name, ds.ndim))
    if ds.dtype.kind not in "iuf":
        raise ValueError("%s: %s holds %s, not numbers" % (what, ds.name, ds.dtype))
    return np.asarray(ds[()], dtype=float)


def read_nexus(path, psi=None, counts=None, monitor=None):
    """Reads psi, counts and optionally a monitor of a point scan.

    path     the NeXus file
    psi      dataset of the azimuth: a name in the scan group or a path in
             the file; default the first of psi, psic, azimuth, azim
    counts   dataset of the counts; default the signal of the scan group
             (or of the entry's default NXdata) unless that is a monitor,
             time or current, else sum, roi*_sum, total, counts, APD
    monitor  dataset of the monitor (e.g. "ic1monitor"); default none
    The scan group is the entry's 'measurement', else its default NXdata,
    else its first NXdata; the entry the file's default, else entry1 or
    entry.  Returns a NexusScan.  A missing file raises FileNotFoundError,
    a missing group or dataset KeyError naming those there, columns of
    unequal length or not 1-D ValueError.
    """
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise FileNotFoundError("read_nexus: no file %s" % path)
    with h5py.File(path, "r") as f:
        entry = _entry(f)
        group = _scan_group(entry)
        sets = {
            "psi": _dataset(f, group, psi, "psi") if psi is not None else _default_psi(group),
            "counts": _dataset(f, group, counts, "counts") if counts is not None else _default_counts(group, entry),
        }
        if monitor is not None:
            sets["monitor"] = _dataset(f, group, monitor, "monitor")
        arrays = {what: _array(ds, what) for what, ds in sets.items()}
        paths = {what: ds.name for what, ds in sets.items()}
    n = arrays["psi"].size
    for what in ("counts", "monitor"):
        if what in arrays and arrays[what].size != n:
            raise ValueError("%s (%s) has %d points, psi (%s) %d"
                             % (what, paths[what], arrays[what].size, paths["psi"], n))
    return NexusScan(psi=arrays["psi"], counts=arrays["counts"], monitor=arrays.get("monitor"),
                     paths={"psi": paths["psi"], "counts": paths["counts"], "monitor": paths.get("monitor")},
                     file=os.path.abspath(path))

"""korva.psi_energy_map, clean_windows, glitches: the psi-energy map of a job.

The same calculation as the program korva-map (docs/map.md), in this
process: the lattice points are found once and followed across the
energies, so a map of hundreds of energies costs a few single jobs.
"""

import numpy as np

from ._korva import default_threads
from ._korva import psi_energy_map as _map
from .job import HC_KEV_ANGSTROM, Job
from .run import table

EVENT_COLUMNS = ("energy_keV", "wavelength_A", "h2", "k2", "l2", "h3", "k3", "l3", "psi_deg", "side",
                 "i_rise", "i_fall", "fwhm_deg", "F2", "phase2_deg", "theta2_deg", "F3", "phase3_deg",
                 "theta3_deg", "p12", "abs_star", "trphi_deg", "beta_deg")
WINDOW_COLUMNS = ("energy_keV", "psi_from_deg", "psi_to_deg", "width_deg", "wavelength_A")
GLITCH_COLUMNS = ("energy_keV", "h2", "k2", "l2", "h3", "k3", "l3", "side", "i_rise", "i_fall",
                  "wavelength_A", "psi_deg", "fwhm_deg")


def _energies(energies_keV, wavelengths_A):
    if (energies_keV is None) == (wavelengths_A is None):
        raise ValueError("give the grid as energies_keV or as wavelengths_A, one of them")
    values = np.atleast_1d(np.asarray(energies_keV if wavelengths_A is None else wavelengths_A, dtype=float))
    if values.ndim != 1 or values.size == 0 or not np.all(np.isfinite(values)) or np.any(values <= 0):
        raise ValueError("the grid must be a non-empty list of numbers above 0")
    energies = values if wavelengths_A is None else HC_KEV_ANGSTROM / values
    # Neighbours in energy, for the events followed from one to the next.
    return np.sort(energies)


def _run(job, energies_keV, wavelengths_A, threshold, fixed_dispersion, relative_threshold, min_width, at_psi,
         azimuth_reference, threads):
    text = job.text if isinstance(job, Job) else job
    if not isinstance(text, str):
        raise TypeError("the job is a korva.Job or the job file's text (str), not %s" % type(job).__name__)
    if threshold is not None and relative_threshold is not None:
        raise ValueError("give threshold or relative_threshold, not both")
    if relative_threshold is not None and not 0 <= relative_threshold <= 1:
        raise ValueError("relative_threshold is a share from 0 to 1")
    if threads is None:
        threads = default_threads()
    ref = None if azimuth_reference is None else [int(i) for i in azimuth_reference]
    if ref is not None and len(ref) != 3:
        raise ValueError("azimuth_reference is three indices h, k, l")
    return _map(text, _energies(energies_keV, wavelengths_A).tolist(), wavelengths_A is not None, threshold,
                relative_threshold,
                bool(fixed_dispersion), float(min_width), at_psi, ref, int(threads))


def psi_energy_map(job, energies_keV=None, wavelengths_A=None, threshold=None, fixed_dispersion=False, *,
                   relative_threshold=None, azimuth_reference=None, threads=None):
    """The events of a synchrotron or neutron job at each energy of a grid.

    job               a korva.Job or the job file's text
    energies_keV      the grid in keV, or
    wavelengths_A     the grid in Angstrom (lambda = 12.398419843 / E)
    threshold         events at least this strong (|peak height|, cps);
                      default: the job's drumin
    fixed_dispersion  keep the job's f' and f'' at every energy (default:
                      xraylib's at each energy)
    relative_threshold  instead of threshold: a share of the strongest
                      event at each energy
    azimuth_reference (h, k, l): psi = 0 along its part across h1
    Returns one row per event within the psi range, by energy then psi:
    a pandas DataFrame (a dict of numpy arrays without pandas) with the
    columns of korva-map --events.  A job or grid the map cannot take
    raises ValueError with the reason.
    """
    raw = _run(job, energies_keV, wavelengths_A, threshold, fixed_dispersion, relative_threshold, 1.0, None,
               azimuth_reference, threads)
    return table(raw["events"], EVENT_COLUMNS)


def clean_windows(job, energies_keV=None, wavelengths_A=None, threshold=None, fixed_dispersion=False,
                  min_width=1.0, *, relative_threshold=None, azimuth_reference=None, threads=None):
    """The psi windows free of events at each energy, at least min_width
    degrees wide (an event occupies psi +- its FWHM): energy_keV,
    psi_from_deg, psi_to_deg, width_deg.  In a full turn a window across
    the ends of the range has psi_to_deg below psi_from_deg.  The other
    arguments as for psi_energy_map."""
    if not min_width >= 0:
        raise ValueError("min_width is 0 degrees or more")
    raw = _run(job, energies_keV, wavelengths_A, threshold, fixed_dispersion, relative_threshold, min_width,
               None, azimuth_reference, threads)
    return table(raw["windows"], WINDOW_COLUMNS)


def glitches(job, at_psi, energies_keV=None, wavelengths_A=None, threshold=None, fixed_dispersion=False, *,
             relative_threshold=None, azimuth_reference=None, threads=None):
    """The energies in the grid's range at which an event above the
    threshold lies at psi = at_psi (degrees), located between the grid's
    energies: energy_keV, h2 k2 l2, h3 k3 l3, side, i_rise, i_fall, then
    wavelength_A, psi_deg, fwhm_deg of the event at that energy.  The other
    arguments as for psi_energy_map."""
    raw = _run(job, energies_keV, wavelengths_A, threshold, fixed_dispersion, relative_threshold, 1.0,
               float(at_psi), azimuth_reference, threads)
    return table(raw["glitches"], GLITCH_COLUMNS)

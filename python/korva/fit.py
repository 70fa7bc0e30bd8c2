"""korva.fit_scan: a job's calculated psi-scan fitted to a measured one.

The model is measured(psi) = scale * calculated(psi - offset) + background,
weighted least squares, optionally with the calculated profile broadened
by a Gaussian of the instrument's resolution; the measured peaks and dips
are then named by the listed events within a tolerance of them.
"""

import dataclasses
import math

import numpy as np

from ._korva import fit_scan as _fit_scan

FIT_FIELDS = ("offset_deg", "offset_err_deg", "scale", "scale_err", "background", "background_err",
              "width_deg", "width_err_deg", "chi2_reduced", "points", "dropped", "determined", "reason", "peaks")


@dataclasses.dataclass(frozen=True)
class ScanFit:
    """What fit_scan found.

    offset_deg, offset_err_deg  the shift of the measured psi scale: a feature
                                calculated at psi is measured at psi + offset
    scale, scale_err            measured intensity per calculated cps
    background, background_err  flat background, measured units
    width_deg, width_err_deg    FWHM of the Gaussian broadening (fit_width),
                                else None
    chi2_reduced                chi-square per degree of freedom
    points                      measured points in the fit (on the
                                calculated range, less the offset searched)
    dropped                     points left out: psi, counts, error or
                                monitor not usable
    determined                  False when the scan does not fix the fit;
                                the parameters are then None
    reason                      why not, when not determined
    peaks                       measured peaks and dips, each a dict of
                                psi_deg, dip, height, prominence and events
                                (dicts of h2, h3, side, rise, psi_deg)
    A number that is not finite is None, never NaN.
    """

    offset_deg: float = None
    offset_err_deg: float = None
    scale: float = None
    scale_err: float = None
    background: float = None
    background_err: float = None
    width_deg: float = None
    width_err_deg: float = None
    chi2_reduced: float = None
    points: int = 0
    dropped: int = 0
    determined: bool = False
    reason: str = ""
    peaks: list = dataclasses.field(default_factory=list)
    width_fitted: bool = False

    def as_dict(self):
        """The fields as a dict (JSON-ready); the width only when fitted."""
        d = {name: getattr(self, name) for name in FIT_FIELDS}
        if not self.width_fitted:
            del d["width_deg"], d["width_err_deg"]
        return d


def _numbers(values, name):
    """A 1-D float array of the values, or ValueError saying what is wrong."""
    try:
        a = np.asarray(values)
    except Exception as e:  # ragged nesting and the like
        raise ValueError("%s must be a 1-D array of numbers: %s" % (name, e)) from None
    if a.dtype.kind not in "iuf":
        raise ValueError("%s must be numbers, not %s values" % (name, a.dtype))
    if a.ndim != 1:
        raise ValueError("%s must be a 1-D array, not of %d dimensions" % (name, a.ndim))
    return a.astype(float)


def _column(frame, name):
    return np.asarray(frame[name])


def steps_per_degree(psi_deg):
    """The job's zsw from the psi of its profile: the grid psia + j / zsw.

    The grid was made in single precision, so the spacing is known to a few
    units of the last place of the largest psi over the range; the value
    with the fewest decimals within that is taken (150, not 149.99998)."""
    psi = np.asarray(psi_deg, dtype=float)
    if psi.ndim != 1 or psi.size < 2 or not np.all(np.isfinite(psi)):
        raise ValueError("the calculated profile needs at least two points of finite psi")
    span = psi[-1] - psi[0]
    if not span > 0:
        raise ValueError("the calculated profile's psi must ascend")
    n = psi.size - 1
    zsw = n / span
    slack = 4.0 * float(np.spacing(np.float32(np.max(np.abs(psi))))) + 1e-12
    tolerance = zsw * slack / span
    step = np.diff(psi)
    if np.max(np.abs(step - 1.0 / zsw)) > 2.0 * slack:
        raise ValueError("the calculated profile's psi is not an even grid")
    for decimals in range(0, 7):
        rounded = round(zsw, decimals)
        if abs(rounded - zsw) <= tolerance:
            return rounded
    return zsw


def fit_scan(result, psi, counts, errors=None, monitor=None, *, max_offset=0.5, fit_width=False,
             index_tolerance=0.05):
    """Fits the calculated scan of a korva.Result to a measured scan.

    result           a korva.Result of a job that ran (status 0)
    psi              psi of the measured points, degrees, on the job's scale
    counts           counts at each point
    errors           their standard errors; default Poisson (the fit then
                     weighs by the counts the model expects)
    monitor          monitor counts at each point: counts and errors are
                     divided by the monitor over its mean
    max_offset       the offset is searched within +- this, degrees
    fit_width        fit a Gaussian broadening of the calculated profile too
    index_tolerance  events this close to a measured peak (offset taken off)
                     name it, degrees
    Returns a ScanFit.  Arguments of the wrong shape or kind raise
    ValueError; data that cannot fix the fit give determined False and the
    reason.
    """
    if not (hasattr(result, "profile") and hasattr(result, "events")):
        raise TypeError("fit_scan takes a korva.Result (of korva.run), not %s" % type(result).__name__)
    if getattr(result, "status", 0) != 0:
        raise ValueError("the job did not run to its end (status %s): %s"
                         % (result.status, getattr(result, "message", "") or "no calculated profile"))
    profile_psi = _numbers(_column(result.profile, "psi_deg"), "the profile's psi_deg")
    calculated = _numbers(_column(result.profile, "calculated"), "the profile's calculated")
    zsw = steps_per_degree(profile_psi)

    x = _numbers(psi, "psi")
    y = _numbers(counts, "counts")
    arrays = {"counts": y}
    if errors is not None:
        arrays["errors"] = errors = _numbers(errors, "errors")
    if monitor is not None:
        arrays["monitor"] = monitor = _numbers(monitor, "monitor")
    for name, a in arrays.items():
        if a.size != x.size:
            raise ValueError("%s has %d values, psi %d: one for each point" % (name, a.size, x.size))
    options = {"max_offset": max_offset, "index_tolerance": index_tolerance}
    for name, value in options.items():
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)) \
                or not math.isfinite(value) or value < 0:
            raise ValueError("%s must be a number of degrees, 0 or more, not %r" % (name, value))
    if not isinstance(fit_width, (bool, np.bool_)):
        raise ValueError("fit_width is True or False, not %r" % (fit_width,))

    ev = result.events
    ints = {name: [int(v) for v in _column(ev, name)] for name in ("h2", "k2", "l2", "h3", "k3", "l3")}
    raw = _fit_scan(float(profile_psi[0]), float(zsw), calculated, x, y, ints["h2"], ints["k2"], ints["l2"],
                    ints["h3"], ints["k3"], ints["l3"], [str(s) for s in _column(ev, "side")],
                    _column(ev, "psi_deg").astype(float), _column(ev, "i_rise").astype(float),
                    _column(ev, "i_fall").astype(float), errors=errors, monitor=monitor,
                    max_offset_deg=float(max_offset), fit_width=bool(fit_width),
                    index_tolerance_deg=float(index_tolerance))
    return ScanFit(width_fitted=bool(fit_width), **raw)

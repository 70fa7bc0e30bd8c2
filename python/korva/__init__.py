"""KORVA from Python: multiple-diffraction events of psi-scans.

    import korva
    job = korva.Job.parse(open("examples/si222_sync.job").read())
    jobs = [job.replace(wavelength_A=w) for w in (0.9, 1.0, 1.1)]

korva.Job reads, changes and writes job files and needs nothing but Python
(Job.from_cif needs gemmi).  korva.run and korva.sweep run jobs,
korva.psi_energy_map, clean_windows and glitches map a job across energies,
and korva.fit_scan fits a job's calculated scan to a measured one, through
the compiled extension korva._korva, built by `make python` into
build/python.  korva.read_nexus reads a measured scan from a NeXus file
(h5py).
"""

from .job import HC_KEV_ANGSTROM, Job

__all__ = ["Job", "Result", "run", "sweep", "psi_energy_map", "clean_windows", "glitches", "fit_scan", "read_nexus",
           "HC_KEV_ANGSTROM"]

NOT_BUILT = ("korva.%s needs the compiled extension korva._korva, which is not built: "
             "run `make python` in the project folder and put build/python on PYTHONPATH")


NO_H5PY = ("korva.%s needs h5py, which is not installed: apt-get install -y python3-h5py "
           "(Debian's, for /usr/bin/python3)")


def missing(name, why=NOT_BUILT, module="korva._korva"):
    def call(*args, **kwargs):
        raise ImportError(why % name, name=module)
    call.__name__ = name
    call.__doc__ = "Unavailable: " + why % name
    return call


def offer(module, names, needs=(__name__ + "._korva",), why=NOT_BUILT):
    """The names of a submodule, or stand-ins that say what is missing when
    a module it needs (the extension, h5py) is not there."""
    import importlib
    try:
        found = importlib.import_module("." + module, __name__)
        return {n: getattr(found, n) for n in names}
    except ModuleNotFoundError as e:
        if e.name not in needs:
            raise
        return {n: missing(n, why, e.name) for n in names}


globals().update(offer("run", ("Result", "run")))
globals().update(offer("psi_map", ("clean_windows", "glitches", "psi_energy_map")))
globals().update(offer("sweep", ("sweep",), needs=(__name__ + ".sweep", __name__ + "._korva")))
globals().update(offer("fit", ("ScanFit", "fit_scan")))
globals().update(offer("nexus", ("NexusScan", "read_nexus"), needs=("h5py",), why=NO_H5PY))

"""KORVA from Python: multiple-diffraction events of psi-scans.

    import korva
    job = korva.Job.parse(open("examples/si222_sync.job").read())
    jobs = [job.replace(wavelength_A=w) for w in (0.9, 1.0, 1.1)]

korva.Job reads, changes and writes job files and needs nothing but Python
(Job.from_cif needs gemmi).  korva.run and korva.sweep run jobs, and
korva.psi_energy_map, clean_windows and glitches map a job across energies,
through the compiled extension korva._korva, built by `make python` into
build/python.
"""

from .job import HC_KEV_ANGSTROM, Job

__all__ = ["Job", "Result", "run", "sweep", "psi_energy_map", "clean_windows", "glitches", "HC_KEV_ANGSTROM"]

NOT_BUILT = ("korva.%s needs the compiled extension korva._korva, which is not built: "
             "run `make python` in the project folder and put build/python on PYTHONPATH")


def missing(name):
    def call(*args, **kwargs):
        raise ImportError(NOT_BUILT % name, name="korva._korva")
    call.__name__ = name
    call.__doc__ = "Unavailable: " + NOT_BUILT % name
    return call


try:
    from .run import Result, run
except ModuleNotFoundError as e:
    if e.name != __name__ + "._korva":
        raise
    run = missing("run")
    Result = missing("Result")

try:
    from .psi_map import clean_windows, glitches, psi_energy_map
except ModuleNotFoundError as e:
    if e.name != __name__ + "._korva":
        raise
    psi_energy_map = missing("psi_energy_map")
    clean_windows = missing("clean_windows")
    glitches = missing("glitches")

try:
    from .sweep import sweep
except ModuleNotFoundError as e:
    if e.name not in (__name__ + ".sweep", __name__ + "._korva"):
        raise
    sweep = missing("sweep")

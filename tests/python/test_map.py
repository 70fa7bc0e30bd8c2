"""korva.psi_energy_map, clean_windows and glitches against korva.run.

Run by CTest (python_map) with PYTHONPATH=build/python.
"""

import os

import numpy as np
import pytest

import korva

pandas = pytest.importorskip("pandas", reason="the map's tables are compared as DataFrames (python3-pandas)")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SI_SYNC = korva.Job.parse(open(os.path.join(ROOT, "examples", "si222_sync.job")).read())
TUBE = open(os.path.join(ROOT, "examples", "si222_cu.job")).read()
GRID = np.round(np.arange(6.0, 10.0001, 0.05), 10)


def test_events_equal_a_single_job_at_each_energy():
    events = korva.psi_energy_map(SI_SYNC, energies_keV=GRID, fixed_dispersion=True, threads=2)
    assert list(events.columns[:13]) == ["energy_keV", "wavelength_A", "h2", "k2", "l2", "h3", "k3", "l3",
                                         "psi_deg", "side", "i_rise", "i_fall", "fwhm_deg"]
    for energy in (6.0, 8.0, 10.0):
        single = korva.run(SI_SYNC.replace(energy_keV=energy), threads=1).events
        at = events[np.isclose(events.energy_keV, energy)].reset_index(drop=True)
        assert len(at) == len(single) > 0
        for name in ("h2", "k2", "l2", "h3", "k3", "l3", "side", "psi_deg", "wavelength_A"):
            assert list(at[name]) == list(single[name]), name
        np.testing.assert_allclose(at.i_rise, single.i_rise, rtol=1e-3)
        np.testing.assert_allclose(at.i_fall, single.i_fall, rtol=1e-3)


def test_wavelength_grid_is_the_energy_grid():
    by_energy = korva.psi_energy_map(SI_SYNC, energies_keV=GRID[:5], fixed_dispersion=True)
    by_wavelength = korva.psi_energy_map(SI_SYNC, wavelengths_A=korva.HC_KEV_ANGSTROM / GRID[:5],
                                         fixed_dispersion=True)
    np.testing.assert_allclose(by_wavelength.energy_keV, by_energy.energy_keV, rtol=1e-12)
    assert list(by_wavelength.psi_deg) == list(by_energy.psi_deg)


def test_windows_and_glitches():
    windows = korva.clean_windows(SI_SYNC, energies_keV=GRID, min_width=2.0)
    assert list(windows.columns) == ["energy_keV", "psi_from_deg", "psi_to_deg", "width_deg", "wavelength_A"]
    assert (windows.width_deg >= 2.0).all()
    np.testing.assert_allclose(windows.psi_to_deg - windows.psi_from_deg, windows.width_deg, atol=1e-4)
    found = korva.glitches(SI_SYNC, 30.0, energies_keV=GRID, fixed_dispersion=True)
    assert list(found.columns[:10]) == ["energy_keV", "h2", "k2", "l2", "h3", "k3", "l3", "side", "i_rise",
                                        "i_fall"]
    assert len(found) > 4
    assert found.energy_keV.between(GRID[0], GRID[-1]).all()
    np.testing.assert_allclose(found.psi_deg, 30.0, atol=0.01)


@pytest.mark.parametrize("call, message", [
    (lambda: korva.psi_energy_map(TUBE, energies_keV=[8.0]), "tube"),
    (lambda: korva.psi_energy_map(SI_SYNC, energies_keV=[8.0], wavelengths_A=[1.5]), "one of them"),
    (lambda: korva.psi_energy_map(SI_SYNC, energies_keV=[-1.0]), "above 0"),
    (lambda: korva.psi_energy_map(SI_SYNC, energies_keV=[8.0], threshold=1, relative_threshold=0.1), "not both"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call()

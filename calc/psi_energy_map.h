// The psi-energy map: the events of a job across a grid of energies, the
// azimuth windows free of them, and the energies at which an event passes
// through a chosen psi.  The lattice points that can reach the sphere
// anywhere in the range are found once and followed from energy to energy;
// their structure factors are split by chemical type once, so that a new
// f' and f'' costs a few products per reflection.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "calc/calculation.h"

namespace korva {

// The job as calculated at one energy: the crystal with that energy's f'
// and f'' and absorption, the experiment at that wavelength, the setup's
// constants and the incident intensity.
struct energy_job {
  double energy_kev = 0;
  crystal cryst;
  experiment exp;
  scan_constants consts;
  float i0 = 0;
};

// Sets up the job at an energy in keV.  Called from several threads at
// once; throws job_stop when the job cannot be calculated there.
using energy_job_maker = std::function<energy_job(double energy_kev)>;

struct map_options {
  // Events count when |peak height| reaches threshold (cps), or, when
  // relative, threshold times the strongest event at that energy.
  float threshold = 0;
  bool relative = false;
  bool windows = false;       // find the clean windows
  float min_width_deg = 1;    // the narrowest window kept, degrees
  bool glitches = false;      // find where events pass through at_psi_deg
  float at_psi_deg = 0;
  int threads = 1;
};

// An event above the threshold at one energy of the grid.
struct map_event {
  int32 energy = 0;   // index of the grid energy
  int32 trace = 0;    // index of its lattice point times two, plus one for the o-i event
  float peak = 0;     // |peak height| the threshold reads, cps
  event_record rec;   // as the listing of a job at that energy holds it
};

// A psi interval of the scan range free of events at one energy.  In a
// full turn a window across the ends of the range has psi_to_deg below
// psi_from_deg.
struct clean_window {
  int32 energy = 0;
  float psi_from_deg = 0;
  float psi_to_deg = 0;
  float width_deg = 0;
};

// An energy at which an event above the threshold lies at the chosen psi.
struct map_glitch {
  double energy_kev = 0;  // as the grid's energies are reported
  float lambda = 0;  // the wavelength as a job at that energy takes it, Angstrom
  float peak = 0;    // |peak height| there, cps
  event_record rec;  // the event at that energy
};

struct psi_energy_map {
  // The grid's energies: the photon's, or for neutrons the neutron's
  // kinetic energy h^2 / (2 m_n lambda^2) (the grid itself runs in hc / lambda).
  std::vector<double> energy_kev;
  std::vector<float> lambda;       // the wavelength at each energy, Angstrom
  std::vector<float> threshold;    // the threshold applied at each energy, cps
  std::vector<miller> points;      // the lattice points followed (h2), in lattice order
  std::vector<map_event> events;   // events within the scan range, by energy, then psi
  std::vector<clean_window> windows;  // by energy, then psi
  std::vector<map_glitch> glitches;   // by energy
  std::int64_t touching = 0;          // lattice points touching the sphere, summed over the energies
};

// The map over the energies (ascending or not), each job made by make.
psi_energy_map compute_psi_energy_map(const std::vector<double>& energies_kev, const energy_job_maker& make,
                                      const map_options& opt);

// The windows of one energy: the maximal intervals of the scan range that
// no occupied interval (psi +- FWHM of an event) touches, at least
// min_width wide; a full turn (psie - psia >= 360) is a circle.
std::vector<clean_window> windows_between(const scan_settings& scan, std::vector<std::pair<float, float>> occupied,
                                          float min_width_deg, int32 energy);

}  // namespace korva

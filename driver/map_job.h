// The psi-energy map of one job: its grid of energies, the job as it would
// be at each of them, the run, the summary and the files.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/experiment.h"
#include "calc/psi_energy_map.h"
#include "driver/job.h"
#include "io/lines.h"
#include "io/run_clock.h"
#include "plot/psi_energy_plot.h"

namespace korva {

// FROM:TO:STEP as given on the command line, in keV or in Angstrom.
struct map_grid {
  bool wavelengths = false;
  double from = 0, to = 0, step = 0;
};

// The most energies one map takes.
constexpr int32 max_map_energies = 100000;

// FROM, FROM + STEP, ... up to TO inclusive (within a millionth of a step),
// as energies in keV (a wavelength grid through E = hc / lambda, in its
// own order).  Throws job_stop for a step not above 0, TO below FROM, a
// value not above 0, or more than max_map_energies points.
std::vector<double> grid_energies(const map_grid& g);

// What the map is asked for, besides the job.
struct map_request {
  std::vector<double> energies_kev;   // hc / lambda of each grid point
  bool wavelength_grid = false;       // the grid was given in wavelengths (a neutron job needs one)
  bool fixed_dispersion = false;      // keep the job's f' and f'' at every energy
  std::optional<float> threshold;     // cps; the job's drumin when not given
  std::optional<float> relative;      // share of the strongest event at each energy
  float min_width_deg = 1;
  std::optional<float> at_psi_deg;    // the glitches of this psi
  bool windows = true;
  azimuth_reference psi_zero;
  int threads = 1;
};

// The job as calculated at one energy: the wavelength hc / E (a tube is
// refused), f' and f'' from xraylib at E unless fixed, and the crystal set
// up.  Throws job_stop, naming the energy, when the job cannot be
// calculated there.
energy_job job_at_energy(const job& j, double energy_kev, bool fixed_dispersion);

// Reads a job file without a listing and without opening its files.
job read_job_only(io::line_source& in);

// The map of a job that has been read.
psi_energy_map map_of_job(const job& j, const map_request& r);

// How f' and f'' were taken, one line for the summary and the page.
std::string dispersion_note(const job& j, bool fixed_dispersion);

// The page of the map.
psi_energy_plot_input map_plot_input_of(const job& j, const map_request& r, const psi_energy_map& m);

// Streams and files of one run of korva-map.
struct map_streams {
  io::line_source& job_file;
  std::ostream& summary;
  std::ostream* warnings = nullptr;  // standard error
  clock_source clock = system_clock_reading;
  std::string grid_text{};           // the grid as given, for the summary
  std::string events_csv{}, windows_csv{}, glitches_csv{}, plot{};  // empty: not asked for
  std::string html{};                // the map as an HTML page; empty: not asked for
};

// Reads the job, makes the map, writes the summary and the files asked
// for.  Returns 0, 1 when the job or the map stopped (the reason on the
// summary and standard error), or 2 when a file could not be written.
int run_map(map_streams& io, const map_request& r);

}  // namespace korva

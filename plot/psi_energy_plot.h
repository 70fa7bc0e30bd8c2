// The one-page psi-energy map: the traces of the events across an energy
// range, psi across and energy up, with the clean azimuth windows shaded.
#pragma once

#include <string>
#include <vector>

#include "base/miller.h"
#include "base/units.h"
#include "io/run_clock.h"
#include "plot/postscript.h"

namespace korva {

// One event followed from energy to energy: a run of consecutive grid
// energies at which it lies above the threshold, on one side of the
// sphere.  A trace that wraps across the ends of the psi range is split
// by the caller into traces that do not.
struct map_trace {
  std::vector<float> psi_deg;     // psi at each energy of the run, degrees
  std::vector<float> energy_kev;  // the energies, ascending, keV
  float strength = 0;             // the largest peak height along the run, cps
  bool rise = true;               // the excitation outweighs the decrease (a peak, not a dip)
  miller h2;                      // secondary reflection, the trace's label
  miller h3;                      // coupling reflection h1 - h2
  std::string side;               // "i-o" or "o-i", the event's side of the sphere
};

// A psi interval free of events at one energy of the grid.
struct map_window {
  float energy_kev = 0;
  float psi_from_deg = 0;
  float psi_to_deg = 0;
};

// Everything the page shows; the map program fills it, the page only reads it.
struct psi_energy_plot_input {
  std::string title;             // the job's title
  miller h1;                     // the primary reflection
  float psi_from_deg = 0;        // the psi range across the page, degrees
  float psi_to_deg = 0;
  float energy_from_kev = 0;     // the energy range up the page, keV
  float energy_to_kev = 0;
  float energy_step_kev = 0;     // grid step: the height of one row of window shading, keV
  // Title of the energy axis; a neutron map gives its energies in meV
  // in the fields above.
  std::string energy_title = "E (keV)";
  float threshold = 0;           // the intensity threshold of the traces, cps
  bool relative_threshold = false;  // threshold is a share of the strongest event at each energy
  std::string dispersion;        // how f' and f'' were taken, one line
  std::vector<map_trace> traces;
  std::vector<map_window> windows;
};

// Draws the whole page (A4 landscape): title and header with the date and
// time now, the traces weighted by strength, rises and falls told apart,
// the strongest labelled with h2, the windows shaded, labelled axes.
void draw_psi_energy_map(plot_file& p, const psi_energy_plot_input& m, const clock_reading& now);

}  // namespace korva

// The psi-energy map as tables: its events, clean windows and glitches,
// column by column, with names and units as the CSV files carry them.
#pragma once

#include <vector>

#include "calc/event_table.h"
#include "calc/psi_energy_map.h"

namespace korva {

// Events: energy_keV, wavelength_A, the indices, psi_deg, side, i_rise,
// i_fall, fwhm_deg first, then the other values of the event table.
struct map_event_table {
  std::vector<double> energy_keV;
  event_table events;  // pass is 1 throughout; wavelength_A as the calculation took it
  std::size_t rows() const { return energy_keV.size(); }
};
map_event_table map_event_table_of(const psi_energy_map& m);
std::vector<event_column> map_event_columns(const map_event_table& t);

// Clean windows: energy_keV, psi_from_deg, psi_to_deg, width_deg (a window
// across the ends of a full turn has psi_to_deg below psi_from_deg).
// wavelength_A follows.
struct map_window_table {
  std::vector<double> energy_keV, psi_from_deg, psi_to_deg, width_deg, wavelength_A;
};
map_window_table map_window_table_of(const psi_energy_map& m);
std::vector<event_column> map_window_columns(const map_window_table& t);

// Glitches: energy_keV, the indices, side, i_rise, i_fall first, then
// wavelength_A, psi_deg and fwhm_deg of the event at that energy.
struct map_glitch_table {
  std::vector<double> energy_keV;
  event_table events;
};
map_glitch_table map_glitch_table_of(const psi_energy_map& m);
std::vector<event_column> map_glitch_columns(const map_glitch_table& t);

}  // namespace korva

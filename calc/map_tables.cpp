// The psi-energy map as tables.
#include "calc/map_tables.h"

#include <string_view>

namespace korva {

namespace {

// The event table's columns by name, in the order asked.
std::vector<event_column> pick(const event_table& t, std::initializer_list<std::string_view> names) {
  const auto all = event_columns(t);
  std::vector<event_column> out;
  for (std::string_view n : names)
    for (const event_column& c : all)
      if (n == c.name) out.push_back(c);
  return out;
}

}  // namespace

map_event_table map_event_table_of(const psi_energy_map& m) {
  map_event_table t;
  for (const map_event& e : m.events) {
    const std::size_t k = static_cast<std::size_t>(e.energy);
    t.energy_keV.push_back(m.energy_kev[k]);
    append_event_row(t.events, 1, m.lambda[k], e.rec);
  }
  return t;
}

std::vector<event_column> map_event_columns(const map_event_table& t) {
  std::vector<event_column> c{{"energy_keV", &t.energy_keV}};
  for (const event_column& e :
       pick(t.events, {"wavelength_A", "h2", "k2", "l2", "h3", "k3", "l3", "psi_deg", "side", "i_rise", "i_fall",
                       "fwhm_deg", "F2", "phase2_deg", "theta2_deg", "F3", "phase3_deg", "theta3_deg", "p12",
                       "abs_star", "trphi_deg", "beta_deg"}))
    c.push_back(e);
  return c;
}

map_window_table map_window_table_of(const psi_energy_map& m) {
  map_window_table t;
  for (const clean_window& w : m.windows) {
    t.energy_keV.push_back(m.energy_kev[static_cast<std::size_t>(w.energy)]);
    t.psi_from_deg.push_back(w.psi_from_deg);
    t.psi_to_deg.push_back(w.psi_to_deg);
    t.width_deg.push_back(w.width_deg);
    t.wavelength_A.push_back(m.lambda[static_cast<std::size_t>(w.energy)]);
  }
  return t;
}

std::vector<event_column> map_window_columns(const map_window_table& t) {
  return {{"energy_keV", &t.energy_keV},
          {"psi_from_deg", &t.psi_from_deg},
          {"psi_to_deg", &t.psi_to_deg},
          {"width_deg", &t.width_deg},
          {"wavelength_A", &t.wavelength_A}};
}

map_glitch_table map_glitch_table_of(const psi_energy_map& m) {
  map_glitch_table t;
  for (const map_glitch& g : m.glitches) {
    t.energy_keV.push_back(g.energy_kev);
    append_event_row(t.events, 1, g.lambda, g.rec);
  }
  return t;
}

std::vector<event_column> map_glitch_columns(const map_glitch_table& t) {
  std::vector<event_column> c{{"energy_keV", &t.energy_keV}};
  for (const event_column& e : pick(t.events, {"h2", "k2", "l2", "h3", "k3", "l3", "side", "i_rise", "i_fall",
                                               "wavelength_A", "psi_deg", "fwhm_deg"}))
    c.push_back(e);
  return c;
}

}  // namespace korva

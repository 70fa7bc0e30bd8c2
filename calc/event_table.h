// The events of the listing as a table of columns, and that table as CSV.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/experiment.h"
#include "calc/results.h"

namespace korva {

// The column names, in the order of the table and of the CSV.
inline constexpr std::array<const char*, 23> event_column_names = {
    "pass",       "wavelength_A", "h2",     "k2",     "l2",        "F2",         "phase2_deg", "theta2_deg",
    "h3",         "k3",           "l3",     "F3",     "phase3_deg", "theta3_deg", "i_rise",     "i_fall",
    "p12",        "abs_star",     "side",   "trphi_deg", "psi_deg",  "fwhm_deg",   "beta_deg"};

// One row per event the listing lists, in its order, over all passes.
// The reals are the single-precision values the listing rounds, widened
// to double exactly (about seven significant digits carry meaning).
// Structure-factor moduli count electrons (X-rays) or fm (neutrons).
struct event_table {
  std::vector<int32> pass;              // 1, or 2 for the second line of a tube
  std::vector<double> wavelength_A;     // wavelength of the pass, Angstrom
  std::vector<int32> h2, k2, l2;        // secondary reflection
  std::vector<double> F2;               // |F(h2)|
  std::vector<double> phase2_deg;       // phase of F(h2), degrees in (-180, 180]
  std::vector<double> theta2_deg;       // Bragg angle of h2, degrees
  std::vector<int32> h3, k3, l3;        // coupling reflection h1 - h2
  std::vector<double> F3;               // |F(h3)|
  std::vector<double> phase3_deg;       // phase of F(h3), degrees in (-180, 180]
  std::vector<double> theta3_deg;       // Bragg angle of h3, degrees
  std::vector<double> i_rise;           // "Ikorva": peak excitation, cps
  std::vector<double> i_fall;           // "Iaufhe": peak decrease, cps
  std::vector<double> p12;              // polarisation factor of incident -> h2 -> h3
  std::vector<double> abs_star;         // "abs*": 1 / sqrt(A*2 A*3)
  std::vector<std::string> side;        // "i-o" or "o-i"
  std::vector<double> trphi_deg;        // triplet phase phi2 + phi3 - phi1, degrees
  std::vector<double> psi_deg;          // psi of the event as listed, degrees
  std::vector<double> fwhm_deg;         // full width at half maximum in psi, degrees
  std::vector<double> beta_deg;         // half-angle between the two events of the lattice point, degrees

  std::size_t rows() const { return pass.size(); }
};

// One column of the table by its name, for writers that go column by column.
struct event_column {
  const char* name;
  std::variant<const std::vector<int32>*, const std::vector<double>*, const std::vector<std::string>*> values;
};

// The columns of the table in the order of event_column_names.
std::array<event_column, event_column_names.size()> event_columns(const event_table& t);

// The listed events of every pass of the calculation; scan gives the
// listing's choice (threshold and psi range).
event_table event_table_of(const calculation_result& calc, const scan_settings& scan);

// One event of the listing as a row of the table.
void append_event_row(event_table& t, int32 pass, float lambda, const event_record& r);

// Columns of equal length as CSV: the names, then one line per row; reals
// in the shortest form that reads back to the same double.
void write_csv(std::ostream& out, std::span<const event_column> columns);

// The table as CSV: the column names, then one line per row; reals in the
// shortest form that reads back to the same double.
void write_event_csv(std::ostream& out, const event_table& t);

}  // namespace korva

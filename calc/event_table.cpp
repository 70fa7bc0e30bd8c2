// The event table: the listing's events as columns, and as CSV.
#include "calc/event_table.h"

#include <charconv>

#include "calc/listing.h"

namespace korva {

std::array<event_column, event_column_names.size()> event_columns(const event_table& t) {
  const auto& n = event_column_names;
  return {{{n[0], &t.pass},        {n[1], &t.wavelength_A}, {n[2], &t.h2},          {n[3], &t.k2},
           {n[4], &t.l2},          {n[5], &t.F2},           {n[6], &t.phase2_deg},  {n[7], &t.theta2_deg},
           {n[8], &t.h3},          {n[9], &t.k3},           {n[10], &t.l3},         {n[11], &t.F3},
           {n[12], &t.phase3_deg}, {n[13], &t.theta3_deg},  {n[14], &t.i_rise},     {n[15], &t.i_fall},
           {n[16], &t.p12},        {n[17], &t.abs_star},    {n[18], &t.side},       {n[19], &t.trphi_deg},
           {n[20], &t.psi_deg},    {n[21], &t.fwhm_deg},    {n[22], &t.beta_deg}}};
}

void append_event_row(event_table& t, int32 pass, float lambda, const event_record& r) {
  const listed_event_values v = listed_values(r);
  t.pass.push_back(pass);
  t.wavelength_A.push_back(lambda);
  t.h2.push_back(r.h2.h), t.k2.push_back(r.h2.k), t.l2.push_back(r.h2.l);
  t.F2.push_back(r.f2);
  t.phase2_deg.push_back(v.phase2_deg);
  t.theta2_deg.push_back(v.theta2_deg);
  t.h3.push_back(r.h3.h), t.k3.push_back(r.h3.k), t.l3.push_back(r.h3.l);
  t.F3.push_back(r.f3);
  t.phase3_deg.push_back(v.phase3_deg);
  t.theta3_deg.push_back(v.theta3_deg);
  t.i_rise.push_back(v.i_rise);
  t.i_fall.push_back(v.i_fall);
  t.p12.push_back(r.p12);
  t.abs_star.push_back(v.abs_star);
  t.side.emplace_back(side_label(r.side));
  t.trphi_deg.push_back(v.trphi_deg);
  t.psi_deg.push_back(r.psi);
  t.fwhm_deg.push_back(r.fwhm);
  t.beta_deg.push_back(r.beta_deg);
}

event_table event_table_of(const calculation_result& calc, const scan_settings& scan) {
  event_table t;
  for (const pass_result& p : calc.passes)
    for (const event_record& r : p.events.listed)
      if (is_listed(r, scan)) append_event_row(t, p.radiation.pass, p.radiation.lambda, r);
  return t;
}

namespace {

void put(std::string& line, int32 v) {
  char buf[16];
  line.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void put(std::string& line, double v) {
  char buf[32];
  line.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The sides are fixed words; a text with a comma or quote would be quoted.
void put(std::string& line, const std::string& v) {
  if (v.find_first_of(",\"\n") == std::string::npos) {
    line += v;
    return;
  }
  line += '"';
  for (char c : v) line += c == '"' ? std::string("\"\"") : std::string(1, c);
  line += '"';
}

}  // namespace

void write_csv(std::ostream& out, std::span<const event_column> columns) {
  std::string line;
  for (const event_column& c : columns) {
    if (!line.empty()) line += ',';
    line += c.name;
  }
  out << line << '\n';
  const std::size_t rows =
      columns.empty() ? 0 : std::visit([](const auto* values) { return values->size(); }, columns.front().values);
  for (std::size_t i = 0; i < rows; ++i) {
    line.clear();
    for (const event_column& c : columns) {
      if (&c != &columns.front()) line += ',';
      std::visit([&](const auto* values) { put(line, (*values)[i]); }, c.values);
    }
    out << line << '\n';
  }
}

void write_event_csv(std::ostream& out, const event_table& t) {
  const auto columns = event_columns(t);
  write_csv(out, columns);
}

}  // namespace korva

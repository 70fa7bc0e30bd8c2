// The job routine: one job in a fixed sequence of phases, and the one place
// where an early stop is caught and written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/korva.h"

#include "calc/calculation.h"
#include "calc/comparison.h"
#include "calc/event_table.h"
#include "calc/fit_report.h"
#include "calc/incident_intensity.h"
#include "calc/listing.h"
#include "calc/profile.h"
#include "calc/profile_file.h"
#include "calc/profile_table.h"
#include "calc/reference_direction.h"
#include "driver/job_reader.h"
#include "driver/progress_line.h"
#include "io/format.h"
#include "io/job_stop.h"
#include "io/text.h"
#include "measured/measured_scan.h"
#include "plot/diagram.h"

namespace korva {

std::string stop_in_one_line(const std::string& text) {
  std::string joined, last;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string words, word;
    std::istringstream in(line);
    while (in >> word) words += (words.empty() ? "" : " ") + word;
    if (words.empty()) continue;
    if (!last.empty()) {
      const bool ends_a_clause = std::string_view(",:;.!?").find(last.back()) != std::string_view::npos;
      joined += ends_a_clause || last.find(' ') == std::string::npos ? " " : "; ";
    }
    joined += words;
    last = words;
  }
  return joined;
}

bool write_whole_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  write(f);
  f.close();
  if (!f.fail()) return true;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
  return false;
}

namespace {

// The plot file is created right after its name is read and closed at
// every end of the job; a job that ends without drawing removes it rather
// than leave an empty file behind.
struct open_plot {
  std::FILE* file = nullptr;
  std::string path;
  bool drawn = false;
  // False when a drawn page did not reach the file completely.
  bool close() {
    if (!file) return true;
    const bool ok = !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!drawn) std::remove(path.c_str());
    return !drawn || (ok && closed);
  }
  ~open_plot() { close(); }
};

// Files the job could not write; any of them makes the exit status 2.
struct output_faults {
  std::vector<std::string> what;
};

// One or more lines on standard error; the last line end is added when missing.
void warn(const run_streams& io, const std::string& text) {
  if (!io.warnings) return;
  *io.warnings << text;
  if (text.empty() || text.back() != '\n') *io.warnings << '\n';
}


void read_job(const run_streams& io, job& j, open_plot& plot) {
  try {
    read_title_and_plotfile(io.job_file, io.listing, j);
    plot.file = open_plotfile(j.plotfile, io.work_dir);
    plot.path = path_in(io.work_dir, j.plotfile);
    read_rest_of_job(io.job_file, io.listing, j);
  } catch (const job_stop&) {
    for (const std::string& w : j.warnings) warn(io, w);
    throw;
  }
  for (const std::string& w : j.warnings) warn(io, w);
}

// Peaks narrower than two steps are drawn lower than they are: say which
// step would resolve the narrowest listed event.
void warn_undersampling(const run_streams& io, const scan_settings& scan, const calculation_result& calc) {
  const float width = narrowest_event_width(calc, scan);
  const float step = 1.0f / scan.zsw;
  if (!(width > 0.0f) || scan.zsw_in <= 0.0f || !(step > 0.5f * width)) return;
  warn(io, io::format(R"(" Warning: the psi step of",F9.4," degrees is wider than half the narrowest listed",)"
                      R"(" event width,",F9.4," degrees:",/,)"
                      R"(" peak heights are undersampled; a step of",F9.4," degrees (",F9.1,)"
                      R"(" steps per degree) resolves them")",
                      {step, width, 0.5f * width, 2.0f / width}));
}


// The scan file named after the UB matrix, if any, read by the reader of
// the radiation; without one the measured profile stays empty.
measured_scan measured_scan_of(const job& j, const crystal_setup_result& setup, const std::filesystem::path& dir,
                               std::vector<float> aintm, std::ostream& out) {
  if (!j.scanfile.empty())
    return read_measured_scan(j.scanfile, path_in(dir, j.scanfile), setup.cryst, j.exp, setup.consts, j.hasylab,
                              std::move(aintm), out);
  measured_scan m;
  m.aintm = std::move(aintm);
  return m;
}

// Reflections the event search tries: every h, k, l with |h| <= 2a/lambda
// (the Ewald sphere's diameter), for each wavelength pass.  Refused above
// the limit rather than left to run for days.
constexpr double max_search_candidates = 2.0e9;

double search_candidates(const lattice_constants& cell, float lambda) {
  double n = 1.0;
  for (float edge : {cell.a, cell.b, cell.c}) n *= 2.0 * std::floor(2.0 * edge / lambda) + 1.0;
  return n;
}

void check_search_size(const job& j) {
  const radiation_setting& r = j.exp.radiation;
  double n = search_candidates(j.structure.cell, r.lambda);
  if (r.is_tube()) n += search_candidates(j.structure.cell, r.lambda2);
  if (n <= max_search_candidates) return;
  char count[32];
  std::snprintf(count, sizeof count, "%.2g", n);
  throw job_stop(R"(/,/," The cell is too large for this wavelength: the event search would try ",A," reflections,",/,)"
                 R"(" more than 2e+09; a longer wavelength or a smaller cell needs fewer")",
                 {std::string(count)});
}

// Points of the psi grid beyond which a job is refused before anything is
// allocated: the profile file (51 characters a point with a measured scan)
// stays below 50 MB, and a full turn at 1000 steps per degree still fits.
constexpr std::int64_t max_grid_points = 900'000;

void check_grid(int32 nstep) {
  if (nstep >= 0 && static_cast<std::int64_t>(nstep) + 1 <= max_grid_points) return;
  throw job_stop(R"(/,/," Dynamical array allocation failed",/,)"
                 R"(" Number of steps = (psie - psia)*zsw is to large",/,)"
                 R"(" Please reduce the number of steps in your input file!")");
}

// The profile file's name is derived from the scan-file or plot-file name
// by cutting its end: a name that is a device, a pipe or a folder would
// give a name beside it that nobody asked for, so no profile file then.
bool derived_from_plain_file(const job& j, const std::filesystem::path& dir) {
  std::string source = j.scanfile.empty() ? j.plotfile : j.scanfile;
  source.erase(0, source.find_first_not_of(' '));
  std::error_code ec;
  const auto st = std::filesystem::status(path_in(dir, source), ec);
  return !std::filesystem::exists(st) || std::filesystem::is_regular_file(st);
}


// The tables asked for on the command line, written last so that a job
// that stops has begun none of them.
void write_csv_tables(const run_streams& io, const job& j, const calculation_result& calc, const measured_scan& meas,
                      std::span<const float> fitted, output_faults& faults) {
  if (io.events_csv.empty() && io.profile_csv.empty() && !io.tables) return;
  job_tables t{event_table_of(calc, j.exp.scan), profile_table_of(j.exp.scan, calc.profile, meas, fitted)};
  if (!io.events_csv.empty() &&
      !write_whole_file(io.events_csv, [&](std::ostream& f) { write_event_csv(f, t.events); }))
    faults.what.push_back("the event table " + io.events_csv);
  if (!io.profile_csv.empty() &&
      !write_whole_file(io.profile_csv, [&](std::ostream& f) { write_profile_csv(f, t.profile); }))
    faults.what.push_back("the profile table " + io.profile_csv);
  if (io.tables) *io.tables = std::move(t);
}

// The measured band of the diagram shows the fitted scan: its points on the
// grid and the fitted curve over them, unshifted.
void show_fit(diagram_input& d, const fitted_scan& f, const calculation_result& calc) {
  d.measured = true;
  d.aintm = f.measured;
  d.fitted = f.fitted;
  d.meas_shift = 0;
  bool any = false;
  for (const std::vector<float>* curve : {&f.measured, &f.fitted})
    for (float v : *curve) {
      if (!(v < missing_measurement)) continue;
      d.meas_max = any ? std::max(d.meas_max, v) : v;
      d.meas_min = any ? std::min(d.meas_min, v) : v;
      any = true;
    }
  // The level of the scan away from its events, as fitted.
  d.meas_iprim = static_cast<float>(f.fit.scale * calc.iprim_calc + f.fit.background);
}

void run_phases(run_streams& io, run_clock& clock, std::string& calfile, open_plot& plot, output_faults& faults) {
  std::ostream& out = io.listing;
  job j;
  read_job(io, j, plot);
  j.exp.psi_zero = io.psi_zero;
  check_azimuth_reference(j.exp.primary.hkl, j.exp.psi_zero);
  check_work(j);
  j.exp.scan.nstep = scan_steps(j.exp.scan);
  std::vector<float> aint = allocate_profile(j.exp.scan.nstep, 0.0f);
  std::vector<float> aintm = allocate_profile(j.exp.scan.nstep, missing_measurement);

  // A scan named on the command line is read before the calculation, so
  // that a file that cannot be read stops the job at once.
  std::optional<point_scan> modern;
  if (!io.scan.path.empty()) modern = read_modern_scan(io.scan);
  const crystal_setup_result setup = setup_crystal(j, out);
  const measured_scan meas = measured_scan_of(j, setup, io.work_dir, std::move(aintm), out);
  const float i0 = incident_intensity(j.exp, setup.consts, meas, clock, out);
  const calculation_input in{setup.cryst, j.exp, setup.consts, i0};
  progress_line progress(io.progress, in.exp.radiation.is_tube() ? 2 : 1);
  const calculation_result calc =
      run_calculation(in, std::move(aint), meas, clock, out, io.threads, progress.report());
  progress.clear();

  warn_undersampling(io, j.exp.scan, calc);
  const bool plain = derived_from_plain_file(j, io.work_dir);
  if (plain) calfile = make_calfile(j.scanfile, j.plotfile);
  list_comparison(out, in, calc, meas);
  std::optional<fitted_scan> fitted;
  if (modern) {
    fitted = fit_points_to(std::move(*modern), j.exp.scan, calc, io.scan.fit);
    list_scan_fit(out, fitted->fit, fitted->points, io.scan.fit);
  }
  list_summary(out, in, calc);
  const std::span<const float> fitted_curve = fitted ? std::span<const float>(fitted->fitted) : std::span<const float>();
  if (!plain) {
    io::write(out, R"(/," No profile file: its name is made from a file name, and ",A," is no plain file")",
              {j.scanfile.empty() ? j.plotfile : j.scanfile});
  } else if (!write_profile_file(calfile, path_in(io.work_dir, calfile), j.exp.scan, calc.profile, meas, out,
                                 fitted_curve)) {
    faults.what.push_back("the profile file " + calfile);
  }
  diagram_input d = diagram_input_of(j.exp, setup.consts, calc, meas);
  if (fitted) show_fit(d, *fitted, calc);
  if (list_event_count(out, in, calc)) {
    plot_file p{plot.file, &out};
    draw_diagram(p, d, clock.now());
    plot.drawn = true;
  }
  write_csv_tables(io, j, calc, meas, fitted_curve, faults);
  // The page last of all: it shows what the other outputs hold.
  if (!io.html.empty()) {
    const scan_page_input page =
        scan_page_input_of(d, j.title, event_table_of(calc, j.exp.scan), fitted ? "counts" : "cps");
    if (!write_whole_file(io.html, [&](std::ostream& f) { write_scan_page(f, page); }))
      faults.what.push_back("the page " + io.html);
  }
  if (fitted && !io.scan.fit_out.empty() &&
      !write_whole_file(io.scan.fit_out, [&](std::ostream& f) { write_fit_json(f, fitted->fit, fitted->points); }))
    faults.what.push_back("the fit " + io.scan.fit_out);
}

}  // namespace

void check_work(const job& j) {
  check_grid(scan_steps(j.exp.scan));
  check_search_size(j);
}

int run_job(run_streams& io, std::string& calfile) {
  std::ostream& out = io.listing;
  run_clock clock(io.clock);
  calfile.clear();
  io::write(out, "23X,A45", {io::pad(io.version, 45)});
  io::write(out, "23X,A,/", {"KORVA psi-scan calculator, by the KORVA developers"});
  clock.report(out);

  open_plot plot;
  output_faults faults;
  int status = 0;
  try {
    run_phases(io, clock, calfile, plot, faults);
    if (!plot.close()) faults.what.push_back("the plot file " + plot.path);
    clock.report(out);
  } catch (const job_stop& stop) {
    // Orderly end of a job that stopped on an error: the listing stays as
    // written with the reason last; nothing was drawn.
    plot.close();
    out << stop.listing_text();
    // Whoever ran the job with its listing in a file hears why at once.
    warn(io, "korva: " + stop_in_one_line(stop.listing_text()));
    status = 1;
  }
  // Whoever runs the job learns from the status alone that a result is
  // missing, even when the listing itself is what was lost.
  out.flush();
  if (!out) faults.what.push_back("the listing (standard output)");
  for (const std::string& w : faults.what) warn(io, " The output could not be written: " + w);
  return faults.what.empty() ? status : 2;
}

int run_job(run_streams& io) {
  std::string calfile;
  return run_job(io, calfile);
}

std::string path_in(const std::filesystem::path& work_dir, const std::string& name) {
  if (work_dir.empty() || std::filesystem::path(name).is_absolute()) return name;
  return (work_dir / name).string();
}

diagram_input diagram_input_of(const experiment& exp, const scan_constants& consts, const calculation_result& calc,
                               const measured_scan& meas) {
  diagram_input d{.exp = exp, .consts = consts};
  d.theta_prim_deg = calc.theta_prim_deg;
  d.aint = calc.profile.aint;
  d.calc_max = calc.profile.calc_max, d.calc_min = calc.profile.calc_min, d.iprim_calc = calc.iprim_calc;
  d.measured = meas.used;
  d.aintm = meas.aintm;
  d.meas_max = meas.meas_max, d.meas_min = meas.meas_min;
  d.meas_iprim = calc.comparison.meas_iprim;
  d.meas_shift = calc.comparison.shift;
  d.psi_offset = calc.ref.psi_offset;
  d.events = calc.plot_events;
  d.n_range = calc.n_range;
  return d;
}

scan_page_input scan_page_input_of(const diagram_input& d, const std::string& title, const event_table& events,
                                   const std::string& measured_unit) {
  scan_page_input p;
  p.title = io::trim_right(title);
  // A provisional result replaces the diagram's title; the page says so
  // under the job's own.
  if (io::trim_right(d.consts.title) != p.title) p.note = io::trim_right(d.consts.title.substr(
      std::min(d.consts.title.size(), d.consts.title.find_first_not_of(' '))));
  p.version = program_version;
  p.h1 = d.consts.hkl;
  const radiation_setting& r = d.exp.radiation;
  if (r.is_tube())
    p.radiation = r.anode + " K-alpha1 + K-alpha2 (" + io::format("F7.5", {r.lambda}) + " and " +
                  io::format("F7.5", {r.lambda2}) + " Angstrom)";
  else
    p.radiation = std::string(r.is_neutron() ? "neutrons, " : "synchrotron, ") + "lambda " +
                  io::format("F7.5", {r.lambda}) + " Angstrom";
  const scan_settings& scan = d.exp.scan;
  p.psi_from_deg = scan.psia;
  p.psi_to_deg = scan.psie;
  p.steps_per_degree = scan.zsw;
  p.threshold = scan.drumin;
  const std::size_t points = static_cast<std::size_t>(std::max(0, scan.nstep)) + 1;
  p.calculated = d.aint.first(std::min(points, d.aint.size()));
  if (d.measured) {
    p.measured = d.aintm.first(std::min(points, d.aintm.size()));
    p.measured_shift = d.meas_shift;
    p.fitted = d.fitted;
    p.measured_unit = measured_unit;
  }
  for (std::size_t i = 0; i < events.rows(); ++i) {
    page_event e;
    e.pass = events.pass[i];
    e.wavelength_A = static_cast<float>(events.wavelength_A[i]);
    e.h2 = {events.h2[i], events.k2[i], events.l2[i]};
    e.h3 = {events.h3[i], events.k3[i], events.l3[i]};
    e.psi_deg = static_cast<float>(events.psi_deg[i]);
    e.side = events.side[i];
    e.i_rise = static_cast<float>(events.i_rise[i]);
    e.i_fall = static_cast<float>(events.i_fall[i]);
    e.fwhm_deg = static_cast<float>(events.fwhm_deg[i]);
    p.events.push_back(e);
  }
  return p;
}

int32 scan_steps(const scan_settings& scan) {
  const float steps = std::round((scan.psie - scan.psia) * scan.zsw);
  return (std::isfinite(steps) && steps >= 0.0f && steps < 2.0e9f) ? static_cast<int32>(steps) : -1;
}

std::string make_calfile(const std::string& scanfile, const std::string& plotfile) {
  // The name from its first non-blank, in the 72 columns it was read in,
  // less its ending (4 characters after a scan-file name, 3 after a
  // plot-file name): |length - ending| characters, blanks past its end
  // counting; then ".cal", cut to 72 columns.
  const bool from_scan = !scanfile.empty();
  const std::string& source = from_scan ? scanfile : plotfile;
  const auto first = source.find_first_not_of(' ');
  const std::string name = io::pad(first == std::string::npos ? std::string() : source.substr(first), 72);
  const int32 cut = from_scan ? 4 : 3;
  const int32 len = static_cast<int32>(io::trim_right(name).size());
  int32 k = std::abs(len - cut);
  if (k > 72) k = 72;
  return io::trim_right(io::pad(name.substr(0, k) + ".cal", 72));
}

}  // namespace korva

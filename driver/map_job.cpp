// The psi-energy map of one job: the grid, the job at each energy, the
// summary and the files.
#include "driver/map_job.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "calc/map_tables.h"
#include "calc/reference_direction.h"
#include "crystal/dispersion.h"
#include "driver/crystal_setup.h"
#include "driver/job_reader.h"
#include "driver/korva.h"
#include "io/job_stop.h"
#include "plot/html_page.h"

namespace korva {

namespace {

// Formats one double through a printf layout such as "%.6g"; snprintf stops at the 64-byte buffer,
// so longer output is cut short rather than running past it.
std::string printed(const char* layout, double v) {
  char text[64];
  std::snprintf(text, sizeof text, layout, v);
  return text;
}

// The shortest decimal that reads back to v.
std::string shortest(double v) {
  char text[64];
  // With no format argument to_chars writes the shortest round-trip form, and it writes no
  // terminating null, so the string is built from the buffer up to the returned end pointer.
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}


}  // namespace

// Checks the ends and the step, counts the points, then builds each value from FROM + i * STEP
// rather than by repeated addition, so rounding does not pile up along the grid.
std::vector<double> grid_energies(const map_grid& g) {
  const char* unit = g.wavelengths ? " Angstrom" : " keV";
  // Written as a negated test so that NaN, for which every comparison is false, is refused along
  // with zero and negative ends.
  if (!(g.from > 0.0 && g.to > 0.0 && std::isfinite(g.from) && std::isfinite(g.to)))
    throw job_stop("/,A", {std::string(" The grid's ends must lie above 0") + unit});
  if (!(g.to >= g.from)) throw job_stop("/,A", {std::string(" The grid's end TO lies below its start FROM")});
  // The step is only checked when the range is not empty: a single point such as 10:10:0 needs no
  // step and gives one energy.
  if (!(g.step > 0.0 && std::isfinite(g.step)) && g.to > g.from)
    throw job_stop("/,A", {std::string(" The grid's STEP must lie above 0")});
  // The number of steps, not of points; e.g. 5:6:0.25 gives span 4 and so 5 points.
  const double span = g.to > g.from ? (g.to - g.from) / g.step : 0.0;
  // The test is on span, so n = floor(span) + 1 stays at or below max_map_energies.
  if (!(span < max_map_energies))
    throw job_stop("/,A", {" The grid holds more than " + std::to_string(max_map_energies) +
                               " points: choose a larger STEP or a shorter range"});
  // The 1e-6 absorbs rounding in the division: 1:2:0.1 can give span 9.999999999999998, which
  // still floors to 10 and yields 11 points.
  const int32 n = static_cast<int32>(std::floor(span + 1.0e-6)) + 1;
  std::vector<double> out;
  for (int32 i = 0; i < n; ++i) {
    // The last point is snapped to TO when it lands within a millionth of a step of it, so the
    // grid ends exactly on the value given.
    const double v = i + 1 == n && std::fabs(g.from + i * g.step - g.to) <= 1.0e-6 * g.step ? g.to : g.from + i * g.step;
    // A wavelength grid is converted point by point in its own order, so rising wavelengths give
    // falling energies.
    out.push_back(g.wavelengths ? hc_kev_angstrom / v : v);
  }
  return out;
}

energy_job job_at_energy(const job& j, double energy_kev, bool fixed_dispersion) {
  energy_job out;
  out.energy_kev = energy_kev;
  // Works on a copy, so the caller's job keeps its own wavelength and f', f'' for the next energy.
  job at = j;
  try {
    set_wavelength(at, static_cast<float>(hc_kev_angstrom / energy_kev));
    // Neutron jobs keep their scattering lengths; only X-ray jobs without --fixed-dispersion get
    // new f' and f'' at this energy.
    if (!fixed_dispersion && !at.exp.radiation.is_neutron()) set_xray_dispersion(at.structure, energy_kev);
    std::ostringstream unused;  // the setup report: a map has no listing
    crystal_setup_result setup = setup_crystal(at, unused);
    out.cryst = std::move(setup.cryst);
    out.consts = std::move(setup.consts);
  } catch (const job_stop& stop) {
    // The stop is thrown again with a first line naming the energy and its wavelength, each to six
    // significant figures, followed by the original listing text.
    throw job_stop("/,A", {" At " + printed("%.6g", energy_kev) + " keV (" +
                           printed("%.6g", hc_kev_angstrom / energy_kev) + " Angstrom):"})
        .then("A", {stop.listing_text()});
  }
  // Taken from the altered copy, so exp and i0 carry the wavelength set for this energy.
  out.exp = at.exp;
  out.i0 = at.exp.radiation.i0;
  return out;
}

// The echo of what is read goes into a local stream that is dropped, so reading the job writes no
// listing.
job read_job_only(io::line_source& in) {
  job j;
  std::ostringstream echo;
  read_title_and_plotfile(in, echo, j);
  read_rest_of_job(in, echo, j);
  return j;
}

psi_energy_map map_of_job(const job& given, const map_request& r) {
  job j = given;
  // The request's psi = 0 reference replaces the job's before it is checked against the primary
  // reflection.
  j.exp.psi_zero = r.psi_zero;
  check_azimuth_reference(j.exp.primary.hkl, j.exp.psi_zero);
  if (j.exp.radiation.is_tube())
    throw job_stop("/,A,/,A", {" A tube's lines are fixed: korva-map needs a synchrotron (radiation 1 or 2),",
                               " or a neutron (radiation 3) job, whose wavelength it can change"});
  if (!r.fixed_dispersion && !j.exp.radiation.is_neutron() && !dispersion_available())
    throw job_stop("/,A,/,A", {" f' and f'' at each energy need xraylib, which this build lacks:",
                               " install libxrl-dev and build again, or keep the job's values with --fixed-dispersion"});
  if (j.exp.radiation.is_neutron() && !r.wavelength_grid)
    throw job_stop("/,A", {" A neutron job's grid is one of wavelengths: --wavelength FROM:TO:STEP (Angstrom)"});
  // An empty energy list gives a default map, with no bounds check and no calculation.
  if (r.energies_kev.empty()) return {};
  // The search at the shortest wavelength must stay within bounds.
  const double top = *std::max_element(r.energies_kev.begin(), r.energies_kev.end());
  job shortest = j;
  set_wavelength(shortest, static_cast<float>(hc_kev_angstrom / top));
  check_work(shortest);

  map_options opt;
  // Precedence: a relative share, then an absolute threshold, then the job's drumin; the command
  // line refuses both together.
  opt.threshold = r.relative ? *r.relative : r.threshold ? *r.threshold : j.exp.scan.drumin;
  opt.relative = r.relative.has_value();
  opt.windows = r.windows;
  opt.min_width_deg = r.min_width_deg;
  // at_psi_deg is 0 whenever glitches are off.
  opt.glitches = r.at_psi_deg.has_value();
  opt.at_psi_deg = r.at_psi_deg.value_or(0.0f);
  opt.threads = r.threads;
  // xraylib is asked one energy at a time.
  std::mutex dispersion_lock;
  // The maker is handed to compute_psi_energy_map together with opt.threads; the lock is taken
  // only on the xraylib path and is held for the whole crystal setup at that energy, while
  // fixed-dispersion and neutron jobs take no lock.
  const energy_job_maker make = [&](double energy) {
    if (r.fixed_dispersion || j.exp.radiation.is_neutron()) return job_at_energy(j, energy, true);
    std::lock_guard<std::mutex> hold(dispersion_lock);
    return job_at_energy(j, energy, false);
  };
  return compute_psi_energy_map(r.energies_kev, make, opt);
}

std::string dispersion_note(const job& j, bool fixed_dispersion) {
  // Neutrons are tested first, so a neutron job run with --fixed-dispersion still reports no
  // dispersion.
  if (j.exp.radiation.is_neutron()) return "neutrons: the job's scattering lengths, no dispersion";
  if (fixed_dispersion) return "f' and f'' of the job at every energy (--fixed-dispersion)";
  return "f' and f'' of each element at each energy from xraylib (Kissel)";
}

psi_energy_plot_input map_plot_input_of(const job& j, const map_request& r, const psi_energy_map& m) {
  psi_energy_plot_input p;
  p.title = j.title;
  p.h1 = j.exp.primary.hkl;
  p.psi_from_deg = j.exp.scan.psia;
  p.psi_to_deg = j.exp.scan.psie;
  // An empty map leaves the energy ends and the step at their defaults.
  if (!m.energy_kev.empty()) {
    const auto [lo, hi] = std::minmax_element(m.energy_kev.begin(), m.energy_kev.end());
    p.energy_from_kev = static_cast<float>(*lo);
    p.energy_to_kev = static_cast<float>(*hi);
    // The widest spacing of the grid: a wavelength grid is not even in
    // energy, and the window rows must leave no gaps between them.
    std::vector<double> sorted = m.energy_kev;
    // Sorting is needed because a wavelength grid gives energies in falling order; e.g. 1, 1.5 and
    // 2 Angstrom give gaps of about 4.13 and 2.07 keV, so the step becomes about 4.13.
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 1; k < sorted.size(); ++k)
      p.energy_step_kev = std::max(p.energy_step_kev, static_cast<float>(sorted[k] - sorted[k - 1]));
  }
  p.relative_threshold = r.relative.has_value();
  // The same precedence as in map_of_job, so the page shows the threshold the map used.
  p.threshold = r.relative ? *r.relative : r.threshold ? *r.threshold : j.exp.scan.drumin;
  p.dispersion = dispersion_note(j, r.fixed_dispersion);
  // Each event followed along the grid: a run of neighbouring energies,
  // broken where it wraps across the ends of the range.
  std::vector<std::size_t> order(m.events.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Groups events by trace and, within a trace, by energy index; the stable sort keeps events with
  // equal keys in their original order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const map_event &x = m.events[a], &y = m.events[b];
    return x.trace != y.trace ? x.trace < y.trace : x.energy < y.energy;
  });
  const map_event* last = nullptr;
  for (std::size_t i : order) {
    const map_event& e = m.events[i];
    // An event continues the current line only for the same trace, the next energy index, and a
    // psi change under 180 degrees; a step from 359 to 1 degree (a change of 358) therefore starts
    // a new line instead of drawing across the page.
    const bool joins = last && last->trace == e.trace && std::abs(last->energy - e.energy) == 1 &&
                       std::fabs(last->rec.psi - e.rec.psi) < 180.0f;
    if (!joins) {
      p.traces.emplace_back();
      p.traces.back().h2 = e.rec.h2;
      p.traces.back().h3 = e.rec.h3;
      p.traces.back().side = side_label(e.rec.side);
    }
    map_trace& t = p.traces.back();
    t.psi_deg.push_back(e.rec.psi);
    t.energy_kev.push_back(static_cast<float>(m.energy_kev[static_cast<std::size_t>(e.energy)]));
    // With >=, a later event of equal peak wins; rise is taken from the strongest event of the
    // line.
    if (e.peak >= t.strength) {
      t.strength = e.peak;
      t.rise = e.rec.i_exc >= e.rec.i_dec;
    }
    // Points into m.events, which is not changed while this loop runs.
    last = &e;
  }
  for (const clean_window& w : m.windows)
    p.windows.push_back({static_cast<float>(m.energy_kev[static_cast<std::size_t>(w.energy)]), w.psi_from_deg,
                         w.psi_to_deg});
  // A neutron's energy reads better in meV.
  if (j.exp.radiation.is_neutron()) {
    // Scales keV to meV; e.g. a 1.8 Angstrom neutron has about 2.53e-5 keV, shown as 25.3 meV. The
    // fields keep their _kev names but then hold meV.
    const float mev = 1.0e6f;
    p.energy_title = "E (meV)";
    p.energy_from_kev *= mev, p.energy_to_kev *= mev, p.energy_step_kev *= mev;
    for (map_trace& t : p.traces)
      for (float& e : t.energy_kev) e *= mev;
    for (map_window& w : p.windows) w.energy_kev *= mev;
  }
  return p;
}

namespace {

void write_summary(std::ostream& out, const map_streams& io, const job& j, const map_request& r,
                   const psi_energy_map& m, double seconds) {
  const scan_settings& scan = j.exp.scan;
  const miller h1 = j.exp.primary.hkl;
  out << "korva-map: psi-energy map, " << program_version << "\n";
  out << " Title       : " << j.title << "\n";
  out << " Primary     : " << h1.h << " " << h1.k << " " << h1.l << "    psi from " << shortest(scan.psia) << " to "
      << shortest(scan.psie) << " degrees" << (scan.psie - scan.psia >= 360.0f ? " (a full turn)" : "") << "\n";
  out << " psi = 0     : ";
  if (r.psi_zero.given)
    out << "along the part across h1 of " << r.psi_zero.hkl.h << " " << r.psi_zero.hkl.k << " " << r.psi_zero.hkl.l
        << "\n";
  else
    out << "the default reference direction (docs/azimuth.md)\n";
  const bool neutrons = j.exp.radiation.is_neutron();
  out << " Grid        : " << io.grid_text << ": " << m.energy_kev.size() << " points";
  if (!m.energy_kev.empty()) {
    const auto [lo, hi] = std::minmax_element(m.energy_kev.begin(), m.energy_kev.end());
    if (neutrons)
      out << ", neutron energies " << printed("%.6g", *lo * 1.0e6) << " to " << printed("%.6g", *hi * 1.0e6) << " meV";
    else
      out << ", " << printed("%.6g", *lo) << " to " << printed("%.6g", *hi) << " keV";
  }
  out << "\n";
  out << " Dispersion  : " << dispersion_note(j, r.fixed_dispersion) << "\n";
  out << " Threshold   : ";
  if (r.relative)
    out << shortest(*r.relative) << " times the strongest event at each energy\n";
  else
    out << shortest(r.threshold ? *r.threshold : scan.drumin) << " cps"
        << (r.threshold ? "" : " (the job's drumin)") << "\n";
  out << " Lattice points followed      : " << m.points.size() << "\n";
  out << " Points touching the sphere   : " << m.touching << " over all energies\n";
  out << " Events above the threshold   : " << m.events.size() << " within the psi range";
  if (!m.energy_kev.empty()) {
    // Counts events per energy index; the minimum is 0 when some energy has no event.
    std::vector<std::int64_t> per(m.energy_kev.size(), 0);
    for (const map_event& e : m.events) ++per[static_cast<std::size_t>(e.energy)];
    const auto [lo, hi] = std::minmax_element(per.begin(), per.end());
    out << "; " << *lo << " to " << *hi << " per energy";
  }
  out << "\n";
  if (r.windows) {
    // has flags the energies with at least one window; the strict > keeps the first of several
    // windows of equal width.
    std::vector<char> has(m.energy_kev.size(), 0);
    const clean_window* widest = nullptr;
    for (const clean_window& w : m.windows) {
      has[static_cast<std::size_t>(w.energy)] = 1;
      if (!widest || w.width_deg > widest->width_deg) widest = &w;
    }
    out << " Clean windows (" << shortest(r.min_width_deg) << " degrees or wider): " << m.windows.size() << "; at "
        << std::count(has.begin(), has.end(), 1) << " of " << m.energy_kev.size() << " energies\n";
    if (widest)
      out << " Widest window: " << printed("%.3f", widest->width_deg) << " degrees, psi " << printed("%.3f", widest->psi_from_deg)
          << " to " << printed("%.3f", widest->psi_to_deg) << " at "
          << (neutrons ? printed("%.6g", m.lambda[static_cast<std::size_t>(widest->energy)]) + " Angstrom"
                       : printed("%.6g", m.energy_kev[static_cast<std::size_t>(widest->energy)]) + " keV")
          << "\n";
  }
  if (r.at_psi_deg) out << " Glitches at psi = " << shortest(*r.at_psi_deg) << " : " << m.glitches.size() << "\n";
  // Only the outputs asked for are listed, in this fixed order.
  for (const auto& [name, path] : {std::pair{"events", io.events_csv}, std::pair{"windows", io.windows_csv},
                                   std::pair{"glitches", io.glitches_csv}, std::pair{"map page", io.plot},
                                   std::pair{"HTML page", io.html}})
    if (!path.empty()) out << " Written (" << name << "): " << path << "\n";
  out << " Run time    : " << printed("%.3f", seconds) << " s\n";
}

}  // namespace

int run_map(map_streams& io, const map_request& r) {
  // The clock starts before the job is read, so the run time covers reading, the map and the
  // files.
  const auto start = std::chrono::steady_clock::now();
  job j;
  psi_energy_map m;
  try {
    j = read_job_only(io.job_file);
    m = map_of_job(j, r);
  } catch (const job_stop& stop) {
    // A stopped job or map writes its reason to the summary and, as one line, to the warnings; no
    // output file is written and 1 is returned.
    io.summary << "korva-map:" << stop.listing_text() << "\n";
    if (io.warnings) *io.warnings << "korva-map: " << stop_in_one_line(stop.listing_text()) << "\n";
    io.summary.flush();
    return 1;
  }
  std::vector<std::string> faults;
  // Each file is written on its own; a failure is recorded and the remaining files are still
  // tried.
  if (!io.events_csv.empty()) {
    const map_event_table t = map_event_table_of(m);
    if (!write_whole_file(io.events_csv, [&](std::ostream& f) { write_csv(f, map_event_columns(t)); }))
      faults.push_back(io.events_csv);
  }
  if (!io.windows_csv.empty()) {
    const map_window_table t = map_window_table_of(m);
    if (!write_whole_file(io.windows_csv, [&](std::ostream& f) { write_csv(f, map_window_columns(t)); }))
      faults.push_back(io.windows_csv);
  }
  if (!io.glitches_csv.empty()) {
    const map_glitch_table t = map_glitch_table_of(m);
    if (!write_whole_file(io.glitches_csv, [&](std::ostream& f) { write_csv(f, map_glitch_columns(t)); }))
      faults.push_back(io.glitches_csv);
  }
  if (!io.plot.empty()) {
    // The plot is drawn through a C FILE; both the stream's error flag and fclose are checked,
    // since buffered data can fail to be written at close.
    std::FILE* f = std::fopen(io.plot.c_str(), "w");
    bool ok = f != nullptr;
    if (f) {
      // The plot's report stream is a local that is dropped.
      std::ostringstream unused;
      plot_file p{f, &unused};
      draw_psi_energy_map(p, map_plot_input_of(j, r, m), io.clock());
      ok = !std::ferror(f);
      ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) faults.push_back(io.plot);
  }
  if (!io.html.empty() && !write_whole_file(io.html, [&](std::ostream& f) {
        write_map_page(f, map_plot_input_of(j, r, m), program_version);
      }))
    faults.push_back(io.html);
  // Measured before the summary is written, which is why the summary can include it.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  write_summary(io.summary, io, j, r, m, seconds);
  io.summary.flush();
  // The summary stream is tested after the flush, so a failed write to standard output also counts
  // as a fault.
  if (!io.summary) faults.push_back("the summary (standard output)");
  for (const std::string& f : faults)
    if (io.warnings) *io.warnings << "korva-map: the output could not be written: " << f << "\n";
  // 2 when any output failed, even though the map itself was made.
  return faults.empty() ? 0 : 2;
}

}  // namespace korva

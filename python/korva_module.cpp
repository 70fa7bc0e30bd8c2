// korva._korva: the job routine of the program run in the Python process.
// One call runs one job exactly as the program does (the same listing, the
// same files in the work folder) and hands back the listing, the exit
// status and the event and profile tables as Python objects.  The
// interpreter lock is released while the job runs, so jobs on several
// Python threads run side by side.  fit_scan fits a job's calculated
// profile to a measured scan and indexes the measured peaks by its events.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "calc/event_table.h"
#include "calc/map_tables.h"
#include "calc/profile_table.h"
#include "calc/scan_fit.h"
#include "calc/worker_pool.h"
#include "driver/korva.h"
#include "driver/map_job.h"
#include "io/job_stop.h"
#include "io/lines.h"
#include "measured/point_scan.h"

namespace py = pybind11;

namespace {

// What one job leaves, gathered without the interpreter lock.
struct job_run {
  // Exit status of the job as run_job returns it; handed to Python unchanged under "status".
  int status = 0;
  std::string listing;
  std::string warnings;  // standard error of the program: notes and the stop line
  std::string calfile;   // profile file, relative to the work folder; empty: none
  korva::job_tables tables;
};

// Runs one job with no Python object in reach, so it can be called with the interpreter lock
// released. The job text is read from an in-memory stream, and the listing and warnings go to
// string streams local to this call, so jobs on other threads never share them. Everything the job
// leaves is returned together in one job_run value.
job_run run_in_process(const std::string& job_text, const std::string& workdir, int threads) {
  std::istringstream in(job_text);
  korva::io::line_source src(&in);
  std::ostringstream listing, warnings;
  korva::run_streams io{src, listing, korva::system_clock_reading, korva::program_version, workdir, &warnings};
  // The thread count has already been checked by the caller to lie between 1 and 256.
  io.threads = threads;
  job_run r;
  // Set before run_job so that the job's event and profile tables land in r.tables and travel back
  // with the listing.
  io.tables = &r.tables;
  r.status = korva::run_job(io, r.calfile);
  r.listing = listing.str();
  r.warnings = warnings.str();
  return r;
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
  // The new numpy array holds its own copy of v's values, so it stays valid after v is gone. It
  // needs the interpreter lock, so it is only called once the lock is held again.
  return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Columns as {column name: numpy array}, in the CSV's order; the side
// column as a list of str.
template <class Columns>
py::dict columns_of(const Columns& columns) {
  // Keys are added in the order the columns come, and a dict keeps insertion order, so the CSV's
  // column order survives into Python.
  py::dict d;
  for (const korva::event_column& c : columns) {
    // Each column holds a pointer to one of several vector types. The visit picks the conversion
    // for the type actually pointed to.
    std::visit(
        [&](const auto* values) {
          using column = std::decay_t<decltype(*values)>;
          // decay_t strips the const from the pointed-to type, so a const string vector still
          // matches here and becomes a list of str; every other vector type becomes a numpy array.
          if constexpr (std::is_same_v<column, std::vector<std::string>>)
            d[c.name] = py::cast(*values);
          else
            d[c.name] = array_of(*values);
        },
        c.values);
  }
  return d;
}

py::dict events_of(const korva::event_table& t) { return columns_of(korva::event_columns(t)); }

py::dict profile_of(const korva::profile_table& t) {
  py::dict d;
  d["psi_deg"] = array_of(t.psi_deg);
  d["calculated"] = array_of(t.calculated);
  d["measured"] = array_of(t.measured);
  return d;
}

py::dict run_job(const std::string& job_text, const std::string& workdir, int threads) {
  // Checked while the lock is still held, so a bad count raises before any job work starts.
  if (threads < 1 || threads > 256) throw py::value_error("threads must be 1 to 256");
  job_run r;
  {
    // The lock is given up only for the job itself and taken back at the closing brace, before the
    // result dict is built.
    py::gil_scoped_release unlocked;
    r = run_in_process(job_text, workdir, threads);
  }
  py::dict d;
  d["status"] = r.status;
  d["listing"] = r.listing;
  d["warnings"] = r.warnings;
  d["calfile"] = r.calfile;
  d["events"] = events_of(r.tables.events);
  d["profile"] = profile_of(r.tables.profile);
  return d;
}

// The psi-energy map of a job text over the energies (keV), as korva-map
// makes it; a job or map that stops raises ValueError with the reason.
py::dict psi_energy_map(const std::string& job_text, const std::vector<double>& energies_kev, bool wavelength_grid,
                        std::optional<float> threshold, std::optional<float> relative, bool fixed_dispersion,
                        float min_width, std::optional<float> at_psi, std::optional<std::array<int, 3>> reference,
                        int threads) {
  // The same 1 to 256 bound as run_job, checked before anything else is done.
  if (threads < 1 || threads > 256) throw py::value_error("threads must be 1 to 256");
  korva::map_request r;
  r.energies_kev = energies_kev;
  r.wavelength_grid = wavelength_grid;
  r.threshold = threshold;
  r.relative = relative;
  r.fixed_dispersion = fixed_dispersion;
  r.min_width_deg = min_width;
  r.at_psi_deg = at_psi;
  r.threads = threads;
  // Only a given reference sets psi_zero; with none, r.psi_zero keeps its default.
  if (reference) r.psi_zero = {true, {(*reference)[0], (*reference)[1], (*reference)[2]}};
  korva::job j;
  korva::psi_energy_map m;
  std::string stop;
  {
    py::gil_scoped_release unlocked;
    // A job_stop cannot be raised into Python without the lock, so its reason is turned into one
    // line here and raised only after the lock is back.
    try {
      std::istringstream in(job_text);
      korva::io::line_source src(&in);
      j = korva::read_job_only(src);
      m = korva::map_of_job(j, r);
    } catch (const korva::job_stop& s) {
      stop = korva::stop_in_one_line(s.listing_text());
    }
  }
  // A non-empty stop line means reading the job or making the map stopped, and it becomes the
  // ValueError's message.
  if (!stop.empty()) throw py::value_error(stop);
  // The three tables and all the Python values below are built with the lock held, from the
  // finished map.
  const korva::map_event_table events = korva::map_event_table_of(m);
  const korva::map_window_table windows = korva::map_window_table_of(m);
  const korva::map_glitch_table glitches = korva::map_glitch_table_of(m);
  py::dict d;
  d["events"] = columns_of(korva::map_event_columns(events));
  d["windows"] = columns_of(korva::map_window_columns(windows));
  d["glitches"] = columns_of(korva::map_glitch_columns(glitches));
  d["energy_keV"] = array_of(m.energy_kev);
  d["threshold"] = array_of(m.threshold);
  // The note depends on fixed_dispersion as well as on the job, so the same flag as in the request
  // is passed.
  d["dispersion"] = korva::dispersion_note(j, fixed_dispersion);
  return d;
}

// Arrays of numbers from Python, as double.
using number_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A 1-D array as a vector; name is for the message.
std::vector<double> vector_of(const number_array& a, const char* name) {
  // Only the number of dimensions is checked; a 2×3 array, for example, is rejected. The data is
  // copied into a vector so it can be used later without the lock.
  if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be a 1-D array");
  return std::vector<double>(a.data(), a.data() + a.size());
}

// The message reads, for example, "counts has 5 values, psi 7" when 5 counts arrive with 7 psi
// values.
void expect_length(std::size_t n, std::size_t want, const char* name, const char* of) {
  if (n != want)
    throw py::value_error(std::string(name) + " has " + std::to_string(n) + " values, " + of + " " +
                          std::to_string(want));
}

// Never NaN to Python: a number that is not finite is None.
py::object number(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::object(py::none()); }

// The three indices h, k, l as a Python list [h, k, l].
py::list miller_list(const korva::miller& m) {
  py::list l;
  l.append(m.h), l.append(m.k), l.append(m.l);
  return l;
}

// The listed events as records: the listing's peak intensities stand in
// for the integrated ones, as only their comparison (rise or fall) is used.
std::vector<korva::event_record> events_of_arrays(const std::vector<int>& h2, const std::vector<int>& k2,
                                                  const std::vector<int>& l2, const std::vector<int>& h3,
                                                  const std::vector<int>& k3, const std::vector<int>& l3,
                                                  const std::vector<std::string>& side,
                                                  const std::vector<double>& psi, const std::vector<double>& i_rise,
                                                  const std::vector<double>& i_fall) {
  // h2 sets the count; every other column must match it, or the error names that column against
  // "the events h2".
  const std::size_t n = h2.size();
  const std::pair<std::size_t, const char*> sizes[] = {
      {k2.size(), "k2"},     {l2.size(), "l2"},          {h3.size(), "h3"},         {k3.size(), "k3"}, {l3.size(), "l3"},
      {side.size(), "side"}, {psi.size(), "event psi"}, {i_rise.size(), "i_rise"}, {i_fall.size(), "i_fall"}};
  for (const auto& [size, name] : sizes) expect_length(size, n, name, "the events h2");
  std::vector<korva::event_record> events(n);
  for (std::size_t i = 0; i < n; ++i) {
    korva::event_record& r = events[i];
    r.h2 = {h2[i], k2[i], l2[i]};
    r.h3 = {h3[i], k3[i], l3[i]};
    // Only the two exact strings are accepted; any other side raises ValueError quoting the value
    // given.
    if (side[i] == "i-o")
      r.side = korva::sphere_side::in_out;
    else if (side[i] == "o-i")
      r.side = korva::sphere_side::out_in;
    else
      throw py::value_error("event side \"" + side[i] + "\": it is \"i-o\" or \"o-i\"");
    // Only psi must be finite; the rise and fall intensities are narrowed to float as they come.
    if (!std::isfinite(psi[i])) throw py::value_error("event psi must be finite numbers");
    r.psi = static_cast<float>(psi[i]);
    r.i_exc = static_cast<float>(i_rise[i]);
    r.i_dec = static_cast<float>(i_fall[i]);
  }
  return events;
}

// Builds the result dict. The width keys appear only when the width was fitted; points, dropped,
// determined, reason and peaks appear every time.
py::dict fit_dict(const korva::scan_fit& f, int dropped) {
  py::dict d;
  // A fit not determined has no parameters to show: reason says why.
  const auto value = [&](double v) { return f.determined ? number(v) : py::object(py::none()); };
  d["offset_deg"] = value(f.offset_deg);
  d["offset_err_deg"] = value(f.offset_err_deg);
  d["scale"] = value(f.scale);
  d["scale_err"] = value(f.scale_err);
  d["background"] = value(f.background);
  d["background_err"] = value(f.background_err);
  if (f.width_fitted) {
    d["width_deg"] = value(f.width_deg);
    d["width_err_deg"] = value(f.width_err_deg);
  }
  d["chi2_reduced"] = value(f.chi2_reduced);
  d["points"] = f.points;
  d["dropped"] = dropped;
  d["determined"] = f.determined;
  d["reason"] = f.reason;
  py::list peaks;
  for (const korva::measured_peak& p : f.peaks) {
    py::dict pk;
    pk["psi_deg"] = number(p.psi_deg);
    pk["dip"] = p.dip;
    pk["height"] = number(p.height);
    pk["prominence"] = number(p.prominence);
    py::list events;
    for (const korva::peak_event& e : p.events) {
      py::dict ev;
      ev["h2"] = miller_list(e.h2);
      ev["h3"] = miller_list(e.h3);
      ev["side"] = korva::side_label(e.side);
      ev["rise"] = e.rise;
      ev["psi_deg"] = number(e.psi_deg);
      events.append(ev);
    }
    pk["events"] = events;
    peaks.append(pk);
  }
  d["peaks"] = peaks;
  return d;
}

// The calculated profile (cps on the grid psi_start + j / steps_per_degree)
// fitted to a measured scan, and the measured peaks indexed by the events.
py::dict fit_scan(double psi_start, double steps_per_degree, const number_array& profile, const number_array& psi,
                  const number_array& counts, const std::vector<int>& h2, const std::vector<int>& k2, const std::vector<int>& l2,
                  const std::vector<int>& h3, const std::vector<int>& k3, const std::vector<int>& l3,
                  const std::vector<std::string>& side, const std::vector<double>& event_psi,
                  const std::vector<double>& i_rise, const std::vector<double>& i_fall,
                  const std::optional<number_array>& errors, const std::optional<number_array>& monitor,
                  double max_offset_deg, bool fit_width, double index_tolerance_deg) {
  // All scalar arguments are checked before any array is copied or any work is done.
  if (!std::isfinite(psi_start)) throw py::value_error("the profile's psi start must be a finite number");
  if (!(std::isfinite(steps_per_degree) && steps_per_degree > 0))
    throw py::value_error("steps per degree must be a finite number above 0");
  if (!(std::isfinite(max_offset_deg) && max_offset_deg >= 0))
    throw py::value_error("max_offset_deg must be a finite number, 0 or more");
  if (!(std::isfinite(index_tolerance_deg) && index_tolerance_deg >= 0))
    throw py::value_error("index_tolerance_deg must be a finite number, 0 or more");
  const std::vector<double> calc = vector_of(profile, "the profile");
  std::vector<double> x = vector_of(psi, "psi"), y = vector_of(counts, "counts"), e, m;
  expect_length(y.size(), x.size(), "counts", "psi");
  // errors and monitor are optional; each is copied and checked against psi's length only when
  // given, and otherwise e and m stay empty.
  if (errors) e = vector_of(*errors, "errors"), expect_length(e.size(), x.size(), "errors", "psi");
  if (monitor) m = vector_of(*monitor, "monitor"), expect_length(m.size(), x.size(), "monitor", "psi");
  // The event columns are validated and turned into records while the lock is still held, since
  // their errors are Python exceptions.
  const std::vector<korva::event_record> events =
      events_of_arrays(h2, k2, l2, h3, k3, l3, side, event_psi, i_rise, i_fall);

  korva::scan_settings scan;
  scan.psia = static_cast<float>(psi_start);
  scan.zsw = scan.zsw_in = static_cast<float>(steps_per_degree);
  // nstep counts intervals, not points: 201 profile values give nstep 200, and an empty profile
  // gives 0.
  scan.nstep = calc.empty() ? 0 : static_cast<int>(calc.size() - 1);
  // The end of the scan is derived from the grid just set, so psia, zsw and nstep must be assigned
  // before this line.
  scan.psie = scan.psi_at(scan.nstep);
  std::vector<float> values(calc.begin(), calc.end());
  korva::scan_fit_options opt;
  opt.max_offset_deg = max_offset_deg;
  opt.fit_width = fit_width;
  opt.index_tolerance_deg = index_tolerance_deg;
  korva::scan_fit f;
  int dropped = 0;
  {
    py::gil_scoped_release unlocked;
    // x, y and e are moved in, since they are not used afterwards; m is passed as it stands.
    const korva::point_scan points = korva::points_of(std::move(x), std::move(y), std::move(e), m, "Python arrays");
    dropped = points.dropped;
    f = korva::fit_scan(scan, values, points, opt);
    // Indexing runs after the fit because it works on the fit's result f and the same points.
    korva::index_peaks(f, points, events, opt);
  }
  return fit_dict(f, dropped);
}

}  // namespace

// Registers the three routines with keyword names; for fit_scan, the error and monitor arrays
// default to None and the fit options take the defaults shown.
PYBIND11_MODULE(_korva, m) {
  m.doc() = "The KORVA job routine in this process (used by korva.run)";
  m.def("run_job", &run_job, py::arg("job_text"), py::arg("workdir"), py::arg("threads"),
        "Runs one job with its files in workdir; a dict of status, listing, warnings, calfile, events, profile");
  m.def("psi_energy_map", &psi_energy_map, py::arg("job_text"), py::arg("energies_kev"), py::arg("wavelength_grid"), py::arg("threshold"),
        py::arg("relative"), py::arg("fixed_dispersion"), py::arg("min_width"), py::arg("at_psi"),
        py::arg("azimuth_reference"), py::arg("threads"),
        "The psi-energy map of a job: a dict of events, windows, glitches (columns), energy_keV, threshold, "
        "dispersion");
  m.def("fit_scan", &fit_scan, py::arg("psi_start"), py::arg("steps_per_degree"), py::arg("profile"), py::arg("psi"),
        py::arg("counts"), py::arg("h2"), py::arg("k2"), py::arg("l2"), py::arg("h3"), py::arg("k3"), py::arg("l3"),
        py::arg("side"), py::arg("event_psi"), py::arg("i_rise"), py::arg("i_fall"), py::arg("errors") = py::none(),
        py::arg("monitor") = py::none(), py::arg("max_offset_deg") = 0.5,
        py::arg("fit_width") = false, py::arg("index_tolerance_deg") = 0.05,
        "The calculated profile fitted to a measured scan, and the measured peaks with their events: a dict of "
        "offset_deg, offset_err_deg, scale, scale_err, background, background_err (width_deg, width_err_deg), "
        "chi2_reduced, points, dropped, determined, reason, peaks");
  m.def("default_threads", &korva::default_thread_count, "The threads a job takes by default: the cores");
  py::list names;
  // The event column names are copied into a Python list once, when the module loads.
  for (const char* n : korva::event_column_names) names.append(n);
  m.attr("event_columns") = names;
  m.attr("version") = korva::program_version;
}

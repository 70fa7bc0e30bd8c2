// korva._korva: the job routine of the program run in the Python process.
// One call runs one job exactly as the program does (the same listing, the
// same files in the work folder) and hands back the listing, the exit
// status and the event and profile tables as Python objects.  The
// interpreter lock is released while the job runs, so jobs on several
// Python threads run side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "calc/event_table.h"
#include "calc/map_tables.h"
#include "calc/profile_table.h"
#include "calc/worker_pool.h"
#include "driver/korva.h"
#include "driver/map_job.h"
#include "io/job_stop.h"
#include "io/lines.h"

namespace py = pybind11;

namespace {

// What one job leaves, gathered without the interpreter lock.
struct job_run {
  int status = 0;
  std::string listing;
  std::string warnings;  // standard error of the program: notes and the stop line
  std::string calfile;   // profile file, relative to the work folder; empty: none
  korva::job_tables tables;
};

job_run run_in_process(const std::string& job_text, const std::string& workdir, int threads) {
  std::istringstream in(job_text);
  korva::io::line_source src(&in);
  std::ostringstream listing, warnings;
  korva::run_streams io{src, listing, korva::system_clock_reading, korva::program_version, workdir, &warnings};
  io.threads = threads;
  job_run r;
  io.tables = &r.tables;
  r.status = korva::run_job(io, r.calfile);
  r.listing = listing.str();
  r.warnings = warnings.str();
  return r;
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
  return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Columns as {column name: numpy array}, in the CSV's order; the side
// column as a list of str.
template <class Columns>
py::dict columns_of(const Columns& columns) {
  py::dict d;
  for (const korva::event_column& c : columns) {
    std::visit(
        [&](const auto* values) {
          using column = std::decay_t<decltype(*values)>;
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
  if (threads < 1 || threads > 256) throw py::value_error("threads must be 1 to 256");
  job_run r;
  {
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
  if (reference) r.psi_zero = {true, {(*reference)[0], (*reference)[1], (*reference)[2]}};
  korva::job j;
  korva::psi_energy_map m;
  std::string stop;
  {
    py::gil_scoped_release unlocked;
    try {
      std::istringstream in(job_text);
      korva::io::line_source src(&in);
      j = korva::read_job_only(src);
      m = korva::map_of_job(j, r);
    } catch (const korva::job_stop& s) {
      stop = korva::stop_in_one_line(s.listing_text());
    }
  }
  if (!stop.empty()) throw py::value_error(stop);
  const korva::map_event_table events = korva::map_event_table_of(m);
  const korva::map_window_table windows = korva::map_window_table_of(m);
  const korva::map_glitch_table glitches = korva::map_glitch_table_of(m);
  py::dict d;
  d["events"] = columns_of(korva::map_event_columns(events));
  d["windows"] = columns_of(korva::map_window_columns(windows));
  d["glitches"] = columns_of(korva::map_glitch_columns(glitches));
  d["energy_keV"] = array_of(m.energy_kev);
  d["threshold"] = array_of(m.threshold);
  d["dispersion"] = korva::dispersion_note(j, fixed_dispersion);
  return d;
}

}  // namespace

PYBIND11_MODULE(_korva, m) {
  m.doc() = "The KORVA job routine in this process (used by korva.run)";
  m.def("run_job", &run_job, py::arg("job_text"), py::arg("workdir"), py::arg("threads"),
        "Runs one job with its files in workdir; a dict of status, listing, warnings, calfile, events, profile");
  m.def("psi_energy_map", &psi_energy_map, py::arg("job_text"), py::arg("energies_kev"), py::arg("wavelength_grid"), py::arg("threshold"),
        py::arg("relative"), py::arg("fixed_dispersion"), py::arg("min_width"), py::arg("at_psi"),
        py::arg("azimuth_reference"), py::arg("threads"),
        "The psi-energy map of a job: a dict of events, windows, glitches (columns), energy_keV, threshold, "
        "dispersion");
  m.def("default_threads", &korva::default_thread_count, "The threads a job takes by default: the cores");
  py::list names;
  for (const char* n : korva::event_column_names) names.append(n);
  m.attr("event_columns") = names;
  m.attr("version") = korva::program_version;
}

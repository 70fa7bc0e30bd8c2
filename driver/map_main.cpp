// korva-map: the psi-energy map of one job from standard input, the
// summary on standard output.
//   korva-map --energy FROM:TO:STEP | --wavelength FROM:TO:STEP [options] < job > summary
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "calc/worker_pool.h"
#include "driver/korva.h"
#include "driver/map_job.h"
#include "io/job_stop.h"

namespace {

// ok turns false at the first refusal and stops the argument loop; refusal keeps only the first
// message.
struct options {
  bool ok = true;
  bool help = false, version = false;
  std::optional<korva::map_grid> grid;
  std::string grid_text;
  korva::map_request request;
  std::string events, windows, glitches, plot, html;
  std::string refusal;
};

// A real number, the whole argument; false otherwise.
bool real_of(std::string_view v, double& x) {
  // Without this test an empty string would pass: strtod reads nothing and leaves end at the
  // start, which is also the end.
  if (v.empty()) return false;
  // Copied so that strtod gets a null-terminated string; a string_view need not have one.
  const std::string s(v);
  char* end = nullptr;
  x = std::strtod(s.c_str(), &end);
  // The whole argument must be used and the result must be finite, so "12x", "inf" and an
  // overflowing "1e999" are refused.
  return end == s.c_str() + s.size() && std::isfinite(x);
}

bool int_of(std::string_view v, korva::int32& i) {
  // from_chars takes no leading '+' or spaces, and the end test refuses trailing text such as
  // "12x".
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
  return ec == std::errc() && end == v.data() + v.size();
}

// FROM:TO:STEP, or FROM alone for a single point.
bool grid_of(std::string_view v, korva::map_grid& g) {
  const auto a = v.find(':');
  if (a == std::string_view::npos) {
    // A single value such as "8" gives FROM = TO = 8 and one energy; the step of 1 only satisfies
    // the check in grid_energies.
    g.step = 1.0;
    return real_of(v, g.from) && real_of(v, g.to);
  }
  const auto b = v.find(':', a + 1);
  // Two parts such as "1:2" are refused; extra colons fall into the third part, which real_of then
  // refuses.
  if (b == std::string_view::npos) return false;
  return real_of(v.substr(0, a), g.from) && real_of(v.substr(a + 1, b - a - 1), g.to) && real_of(v.substr(b + 1), g.step);
}

options options_of(int argc, char** argv) {
  options o;
  o.request.threads = korva::default_thread_count();
  // Only the first reason is kept; clearing ok also ends the loop after the current argument.
  const auto refuse = [&](const std::string& why) {
    if (o.refusal.empty()) o.refusal = "korva-map: " + why;
    o.ok = false;
  };
  for (int i = 1; i < argc && o.ok; ++i) {
    const std::string_view a(argv[i]);
    // An option that needs a value but is last falls through to the final branch, whose message
    // mentions a missing value.
    const bool has_value = i + 1 < argc;
    // Advances i past the value it returns.
    const auto value = [&]() { return std::string_view(argv[++i]); };
    double x = 0;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if ((a == "--energy" || a == "--wavelength") && has_value) {
      korva::map_grid g;
      g.wavelengths = a == "--wavelength";
      // Reads argv[i + 1] directly, before value() moves i on, so the text is recorded exactly as
      // typed.
      o.grid_text = std::string(g.wavelengths ? "wavelengths " : "energies ") + argv[i + 1] +
                    (g.wavelengths ? " Angstrom" : " keV");
      if (o.grid) refuse("give one grid, --energy or --wavelength");
      if (!grid_of(value(), g)) refuse(std::string(a) + " needs FROM:TO:STEP, three numbers");
      o.grid = g;
    } else if (a == "--fixed-dispersion") {
      o.request.fixed_dispersion = true;
    } else if ((a == "--threshold" || a == "--relative-threshold" || a == "--min-width" || a == "--at-psi") &&
               has_value) {
      // The number is parsed once for all four options; --threshold and --at-psi accept any finite
      // value, negative ones included.
      if (!real_of(value(), x)) refuse(std::string(a) + " needs a number");
      if (a == "--threshold") o.request.threshold = static_cast<float>(x);
      if (a == "--relative-threshold") {
        if (!(x >= 0.0 && x <= 1.0)) refuse("--relative-threshold needs a share from 0 to 1");
        o.request.relative = static_cast<float>(x);
      }
      if (a == "--min-width") {
        if (!(x >= 0.0)) refuse("--min-width needs a width of 0 degrees or more");
        o.request.min_width_deg = static_cast<float>(x);
      }
      if (a == "--at-psi") o.request.at_psi_deg = static_cast<float>(x);
    } else if ((a == "--events" || a == "--windows" || a == "--glitches" || a == "--plot" || a == "--html") &&
               has_value) {
      const std::string_view file = value();
      // "-" is refused because standard output already carries the summary.
      if (file.empty() || file == "-")
        refuse(std::string(a) + " needs the name of a file; standard output carries the summary");
      (a == "--events"     ? o.events
       : a == "--windows"  ? o.windows
       : a == "--glitches" ? o.glitches
       : a == "--html"     ? o.html
                           : o.plot) = file;
    } else if (a == "--azimuth-reference") {
      korva::azimuth_reference& z = o.request.psi_zero;
      z.given = true;
      // Three more arguments are needed; i is moved on by three even after a refusal, which is
      // harmless because the loop then stops.
      if (i + 3 >= argc || !int_of(argv[i + 1], z.hkl.h) || !int_of(argv[i + 2], z.hkl.k) ||
          !int_of(argv[i + 3], z.hkl.l))
        refuse("--azimuth-reference needs three integer indices H K L");
      i += 3;
    } else if (a == "--threads" && has_value) {
      korva::int32 n = 0;
      if (!int_of(value(), n) || n < 1 || n > 256) refuse("--threads needs a number from 1 to 256");
      o.request.threads = n;
    } else {
      refuse("unknown argument " + std::string(a) + (has_value ? "" : " (or its value is missing)"));
    }
  }
  // These checks are skipped for --help and --version, so those work without a grid.
  if (o.ok && !o.help && !o.version) {
    if (!o.grid) refuse("give the grid: --energy FROM:TO:STEP (keV) or --wavelength FROM:TO:STEP (Angstrom)");
    else if (o.request.threshold && o.request.relative) refuse("give --threshold or --relative-threshold, not both");
    else if (!o.glitches.empty() && !o.request.at_psi_deg) refuse("--glitches needs --at-psi PSI");
  }
  return o;
}

void print_usage(std::ostream& out) {
  out << "usage: korva-map --energy FROM:TO:STEP [options] < job-file > summary     (keV)\n"
         "       korva-map --wavelength FROM:TO:STEP [options] < job-file > summary (Angstrom)\n"
         "       korva-map --help | --version\n";
}

void print_help(std::ostream& out) {
  print_usage(out);
  out << "\n"
         "The psi-energy map of a synchrotron or neutron job: its events at every energy\n"
         "of the grid (FROM, FROM+STEP, ... up to TO), the psi windows free of events, and\n"
         "the energies at which an event passes through a chosen psi. lambda = 12.398419843 / E\n"
         "(keV, Angstrom). The job file is read from standard input; a summary goes to\n"
         "standard output. docs/map.md tells more.\n"
         "\n"
         "options:\n"
         "  --fixed-dispersion      keep the job's f' and f'' at every energy (default:\n"
         "                          xraylib's at each energy; neutrons need none)\n"
         "  --threshold CPS         events at least this strong count (default: drumin)\n"
         "  --relative-threshold F  events at least F times the strongest at that energy\n"
         "  --events FILE           every event above the threshold as CSV\n"
         "  --windows FILE          the clean psi windows at each energy as CSV\n"
         "  --min-width DEG         the narrowest window kept (default 1)\n"
         "  --at-psi PSI --glitches FILE\n"
         "                          the energies at which an event lies at psi PSI, as CSV\n"
         "  --plot FILE             the map as a PostScript page\n"
         "  --html FILE             the map as one self-contained HTML page: zoom, the\n"
         "                          indices of the trace under the pointer, the\n"
         "                          pointer's psi and energy\n"
         "  --azimuth-reference H K L\n"
         "                          psi = 0 along the part across h1 of H K L\n"
         "                          (docs/azimuth.md)\n"
         "  --threads N             threads, 1 to 256 (default: the cores)\n"
         "  --help, --version\n"
         "\n"
         "exit status: 0 done; 1 the job or the arguments were refused (standard error\n"
         "says why); 2 a file could not be written.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  options o = options_of(argc, argv);
  // Refused arguments give the reason and the usage on standard error and exit status 1.
  if (!o.ok) {
    std::cerr << o.refusal << "\n";
    print_usage(std::cerr);
    return 1;
  }
  if (o.help) {
    print_help(std::cout);
    // A failed write of the help text gives 2, as for any other output.
    return std::cout.flush() ? 0 : 2;
  }
  if (o.version) {
    std::cout << korva::program_version << "\n";
    return std::cout.flush() ? 0 : 2;
  }
  try {
    // The grid is checked before anything is read from standard input, so a bad grid costs no job
    // read.
    o.request.energies_kev = korva::grid_energies(*o.grid);
  } catch (const korva::job_stop& stop) {
    std::cerr << "korva-map: " << korva::stop_in_one_line(stop.listing_text()) << "\n";
    return 1;
  }
  // When standard input is a terminal, a hint is printed so the program does not seem to hang
  // while waiting for input.
  if (isatty(STDIN_FILENO))
    std::cerr << "korva-map: reading the job file from standard input; korva-map --help tells more\n";
  korva::io::line_source job_file(&std::cin);
  // The stream references are bound here; the named initializers are in the order of the struct's
  // fields.
  korva::map_streams io{.job_file = job_file, .summary = std::cout, .warnings = &std::cerr};
  io.grid_text = o.grid_text;
  io.events_csv = o.events, io.windows_csv = o.windows, io.glitches_csv = o.glitches, io.plot = o.plot;
  io.html = o.html;
  // Windows are always requested; no option turns them off.
  o.request.windows = true;
  // map_of_job uses this to refuse a neutron job given an energy grid.
  o.request.wavelength_grid = o.grid->wavelengths;
  return korva::run_map(io, o.request);
}

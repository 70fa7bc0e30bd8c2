// Program entry: one job from standard input, the listing on standard output.
//   korva [--threads N] [--events FILE] [--profile-csv FILE] [--html FILE]
//         [--azimuth-reference H K L] < job > listing
//   korva --help | --version
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "calc/worker_pool.h"
#include "driver/korva.h"
#include "io/text.h"

namespace {

// What the arguments ask for.
struct options {
  // Doubles as the flag for refused arguments: every refusal sets it to 0, and main then ignores
  // --help and --version and prints the usage instead.
  int threads = 0;  // 1 to 256; 0 when the arguments are not understood
  bool help = false;
  bool version = false;
  std::string events_csv;   // --events FILE: the event table as CSV
  std::string profile_csv;  // --profile-csv FILE: the profile as CSV
  std::string html;         // --html FILE: the scan as an HTML page
  korva::azimuth_reference psi_zero;  // --azimuth-reference H K L
  korva::modern_scan_request scan;    // --scan FILE and its options
  // Empty for an unknown argument, or for an option that is last and lacks its value; main then
  // prints only the usage.
  std::string refusal;      // why an argument is refused, for standard error
};

// The thread count of --threads N: 1 to 256, else 0.
int thread_count(std::string_view v) {
  int n = 0;
  // std::from_chars must use the whole text, so "4x", "" or " 4" give 0, as does "300", which is
  // above 256.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > 256) return 0;
  return n;
}

// One index of --azimuth-reference: an integer, else false.
bool index_of(std::string_view v, korva::int32& i) {
  // An index may be negative; trailing text such as "1," makes it false.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
  return ec == std::errc() && end == v.data() + v.size();
}

options options_of(int argc, char** argv) {
  options o;
  // The default holds unless a later --threads replaces it.
  o.threads = korva::default_thread_count();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--threads" && i + 1 < argc) {
      o.threads = thread_count(argv[++i]);
    } else if ((a == "--events" || a == "--profile-csv" || a == "--html") && i + 1 < argc) {
      const std::string_view file(argv[++i]);
      // Standard output carries the listing; a table there would mix with it.
      if (file == "-" || file.empty()) {
        o.refusal = "korva: " + std::string(a) + " needs the name of a file" +
                    (file.empty() ? "" : "; standard output (-) carries the listing");
        o.threads = 0;
      }
      (a == "--events" ? o.events_csv : a == "--html" ? o.html : o.profile_csv) = file;
    } else if ((a == "--scan" || a == "--fit-out" || a == "--psi-column" || a == "--counts-column" ||
                a == "--monitor-column") &&
               i + 1 < argc) {
      const std::string value(argv[++i]);
      // "-" is refused only as a file name; a column may be named "-", and only an empty column
      // name is refused.
      if (value.empty() || ((a == "--scan" || a == "--fit-out") && value == "-")) {
        o.refusal = "korva: " + std::string(a) + " needs " + (a == "--scan" || a == "--fit-out" ? "the name of a file" : "a column");
        o.threads = 0;
      }
      (a == "--scan"            ? o.scan.path
       : a == "--fit-out"       ? o.scan.fit_out
       : a == "--psi-column"    ? o.scan.psi_column
       : a == "--counts-column" ? o.scan.counts_column
                                : o.scan.monitor_column) = value;
    } else if (a == "--scan-number" && i + 1 < argc) {
      // A scan number must be 1 or more, because 0 stands for "not given" in the check after the
      // loop.
      if (!index_of(argv[++i], o.scan.scan_number) || o.scan.scan_number < 1) {
        o.refusal = "korva: --scan-number needs a scan number from 1 up";
        o.threads = 0;
      }
    } else if ((a == "--max-offset" || a == "--index-tolerance") && i + 1 < argc) {
      const std::string value(argv[++i]);
      char* end = nullptr;
      // std::strtod reads forms such as "0.5" or "5e-2"; the end check refuses trailing text, and
      // the negated range test also refuses NaN, since every comparison with it is false.
      const double v = std::strtod(value.c_str(), &end);
      if (value.empty() || end != value.c_str() + value.size() || !(v >= 0.0 && v <= 180.0)) {
        o.refusal = "korva: " + std::string(a) + " needs degrees from 0 to 180";
        o.threads = 0;
      }
      (a == "--max-offset" ? o.scan.fit.max_offset_deg : o.scan.fit.index_tolerance_deg) = v;
    } else if (a == "--fit-width") {
      o.scan.fit.fit_width = true;
    } else if (a == "--azimuth-reference") {
      korva::miller& m = o.psi_zero.hkl;
      // The reference counts as given even when its indices fail, but the refusal stops the run
      // before it is used.
      o.psi_zero.given = true;
      // The test i + 3 >= argc needs three values after the option: with the option at i = 1, argc
      // must be at least 5, so that indices 2 to 4 exist. The short circuit keeps argv from being
      // read past its end.
      if (i + 3 >= argc || !index_of(argv[i + 1], m.h) || !index_of(argv[i + 2], m.k) || !index_of(argv[i + 3], m.l)) {
        o.refusal = "korva: --azimuth-reference needs three integer indices H K L";
        o.threads = 0;
      }
      // The three indices are skipped even after a refusal; the break below ends the loop anyway.
      i += 3;
    } else {
      o.threads = 0;
    }
    // Stopping at the first refusal matters: otherwise a later "--threads 4" would set threads
    // back above 0 and hide the refused argument.
    if (o.threads == 0) break;
  }
  // This check runs after the loop because options may come in any order, so --scan may follow the
  // options that refine it.
  if (o.threads != 0 && o.scan.path.empty() &&
      (!o.scan.fit_out.empty() || o.scan.scan_number != 0 || !o.scan.psi_column.empty() ||
       !o.scan.counts_column.empty() || !o.scan.monitor_column.empty() || o.scan.fit.fit_width)) {
    o.refusal = "korva: the options of a fitted scan need --scan FILE";
    o.threads = 0;
  }
  return o;
}

void print_usage(std::ostream& out) {
  // The default thread count shown is the same call that options_of starts from.
  out << "usage: korva [--threads N] < job-file > listing   (N from 1 to 256; default: the cores, "
      << korva::default_thread_count() << ")\n"
      << "       korva [--threads N] [--events FILE] [--profile-csv FILE] [--html FILE]\n"
      << "             [--azimuth-reference H K L] < job-file > listing\n"
      << "       korva --scan FILE [--scan-number N] [--psi-column NAME] [--counts-column NAME]\n"
      << "             [--monitor-column NAME] [--max-offset DEG] [--fit-width]\n"
      << "             [--index-tolerance DEG] [--fit-out FILE] < job-file > listing\n"
      << "       korva --help | --version\n";
}

void print_help(std::ostream& out) {
  // The help is the usage followed by the description of every option and of the exit statuses;
  // main writes it to standard output, not standard error.
  print_usage(out);
  out << "\n"
         "Calculates the multiple-diffraction events of one psi-scan (Renninger scan).\n"
         "The job file is read from standard input and the listing written to standard\n"
         "output; the plot file (PostScript) and the profile table are written under the\n"
         "names the job file gives. docs/jobfile.md explains the job file.\n"
         "\n"
         "options:\n"
         "  --threads N  threads of the event search and the profile, 1 to 256; the\n"
         "               outputs are the same for any number\n"
         "  --events FILE\n"
         "               write also the events the listing lists as CSV, one row per\n"
         "               event at full precision, the column names first\n"
         "  --profile-csv FILE\n"
         "               write also the profile as CSV: psi_deg,calculated,measured\n"
         "               (measured empty where nothing was measured)\n"
         "  --html FILE  write also the scan as one self-contained HTML page: the\n"
         "               profile (and the measured scan) to zoom in psi, every\n"
         "               listed event as a mark that names h2 and h3 under the\n"
         "               pointer, and the events as a table that sorts\n"
         "               for all three: FILE is relative to the current folder, and\n"
         "               not - (standard output carries the listing); a job that\n"
         "               stops writes none; docs/outputs.md explains them\n"
         "  --azimuth-reference H K L\n"
         "               psi = 0 where the part across the primary h1 of the\n"
         "               reciprocal-lattice vector H K L points (not 0 0 0, not\n"
         "               parallel to h1); default: the \"Reference direction\" the\n"
         "               listing prints. psi grows as the crystal turns right-handed\n"
         "               about h1; with a UB matrix psi stays the diffractometer's.\n"
         "               docs/azimuth.md tells the convention\n"
         "  --scan FILE  a measured psi-scan as an instrument writes it: a file of\n"
         "               numbered scans (#S lines with #L labels)\n"
         "               or columns of numbers; it is fitted by least squares,\n"
         "               measured = scale * calculated(psi - offset)\n"
         "               + background, and its peaks indexed by the events; the\n"
         "               listing shows the fit after the comparison, the diagram and\n"
         "               the profile file the fitted curve. docs/scans.md tells more\n"
         "  --scan-number N   the scan #S N of a numbered-scan file (default: the last)\n"
         "  --psi-column, --counts-column, --monitor-column NAME\n"
         "               columns by label or number (defaults: psi, Psi or azimuth\n"
         "               and the last column of numbered scans; the first two in columns; a\n"
         "               monitor divides the counts, normalised to its mean)\n"
         "  --max-offset DEG  the offset is searched within +-DEG (default 0.5)\n"
         "  --fit-width  fit a Gaussian broadening (instrument resolution) too\n"
         "  --index-tolerance DEG  events this close to a peak index it (0.05)\n"
         "  --fit-out FILE  the fit as JSON\n"
         "  --help       print this text and end\n"
         "  --version    print the version and end\n"
         "\n"
         "exit status:\n"
         "  0  the job ran to its end\n"
         "  1  the job stopped on an error: the listing ends with the reason, and\n"
         "     standard error repeats it in one line that begins \"korva:\"; or the\n"
         "     arguments were not understood\n"
         "  2  the listing, the plot file, the profile file, a CSV file or the page\n"
         "     could not be written completely; standard error names it\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const options opt = options_of(argc, argv);
  // Help and version are honoured only when every argument was understood; when both are asked
  // for, help wins.
  if (opt.threads != 0 && opt.help) {
    print_help(std::cout);
    // A failed flush gives status 2, the same status run_job returns for output that could not be
    // written.
    return std::cout.flush() ? 0 : 2;
  }
  if (opt.threads != 0 && opt.version) {
    std::cout << korva::program_version << "\n";
    return std::cout.flush() ? 0 : 2;
  }
  // Arguments that were not understood give status 1, the status of a stopped job, with the reason
  // (if any) and the usage on standard error.
  if (opt.threads == 0) {
    if (!opt.refusal.empty()) std::cerr << opt.refusal << "\n";
    print_usage(std::cerr);
    return 1;
  }
  // Started without a job file, the program would wait in silence.
  if (isatty(STDIN_FILENO))
    std::cerr << "korva: reading the job file from standard input (korva < job-file > listing);"
                 " korva --help tells more\n";
  // The job file is read through the line source from standard input, so the listing and a
  // redirected job file never share a file name.
  korva::io::line_source job_file(&std::cin);
  // Members in declaration order: job file, listing, clock, banner, an empty work folder (names
  // taken relative to the current folder), and standard error for warnings.
  korva::run_streams streams{job_file, std::cout, korva::system_clock_reading,
                             korva::program_version, {}, &std::cerr};
  streams.threads = opt.threads;
  streams.events_csv = opt.events_csv;
  streams.profile_csv = opt.profile_csv;
  streams.html = opt.html;
  streams.psi_zero = opt.psi_zero;
  streams.scan = opt.scan;
  // How far a long job has come, only where someone watches.
  if (isatty(STDERR_FILENO)) streams.progress = &std::cerr;
  // run_job has already flushed the listing and turned a failed listing into status 2.
  const int status = korva::run_job(streams);
  // This flush only catches output after run_job returned; its result does not change the status.
  std::cout.flush();
  return status;
}

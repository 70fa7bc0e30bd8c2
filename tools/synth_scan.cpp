// synth_scan: writes a synthetic measured scan for a job, from the job's
// own calculated profile, in the layout of one of the scan-file readers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/synthetic_scan.h"

namespace {

const char* usage =
    "usage: synth_scan JOB LAYOUT OUTPUT [options]\n"
    "\n"
    "Writes a SYNTHETIC scan file (not a measurement) for the job file JOB:\n"
    "the job's calculated psi-scan at psi - offset, with a constant background\n"
    "and Poisson noise on the raw counts from a fixed seed, and reference\n"
    "reflections whose integrated intensities give back the chosen I0.\n"
    "\n"
    "LAYOUT  cad4 | cad4-obs      X-ray tube jobs (CAD-4 file, free-format \"obs\" file)\n"
    "        hasylab | hasylab-obs synchrotron jobs of polarisation +1\n"
    "        neutron              neutron jobs\n"
    "    numbered | columns       any job, for korva --scan: numbered scans (two scans, a\n"
    "                             drifting monitor) or columns psi, counts; raw\n"
    "                             counts in the counting time, no references\n"
    "OUTPUT  the scan file to write (an \"obs\" layout needs a name ending in obs)\n"
    "\n"
    "options:\n"
    "  --i0 X          incident intensity, counts per cm^2 and second (for a tube\n"
    "                  that of the first line; the listing shows 0.01*1.5*X);\n"
    "                  default: the radiation's default\n"
    "  --background B  constant background, cps (default 0)\n"
    "  --offset D      psi offset, degrees: measured(psi) = calculated(psi - D) (default 0)\n"
    "  --seed N        seed of the counting noise (default 1)\n"
    "  --time T        counting time per psi point, seconds (default 10)\n"
    "  --every K       measure every K-th point of the job's psi grid (default 1)\n"
    "  --from P --to Q measured psi range, degrees (default the job's)\n"
    "  --pol P         beam polarisation written in synchrotron records (default 1)\n"
    "  --ref h,k,l     a reference reflection; repeat for more.  A HASYLAB file\n"
    "                  takes only reflections the job lists after the scan-file\n"
    "                  line, and all of them when no --ref is given\n"
    "  --help          this text\n"
    "\n"
    "The free-format layouts have no header lines: their first line carries\n"
    "the remark \"synthetic, not measured\" after its values.\n";

// Accepts the text only when strtod consumed at least one character and stopped at the terminating
// null, so an empty value or one with trailing characters such as "10s" is refused; v is
// overwritten even when false is returned.
bool number(const char* text, double& v) {
  char* end = nullptr;
  v = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Commas become spaces, so "1,0,-2" and "1 0 -2" both parse; the result is true only when three
// values are extracted and nothing but whitespace follows, so "1,0" and "1,0,2,3" fail.
bool reflection(const std::string& text, korva::miller& m) {
  std::string t = text;
  for (char& c : t)
    if (c == ',') c = ' ';
  std::istringstream s(t);
  std::string rest;
  return static_cast<bool>(s >> m.h >> m.k >> m.l) && !(s >> rest);
}

// Every argument, file and synthesis error leaves main through here, with exit status 2.
int fail(const std::string& why) {
  std::cerr << "synth_scan: " << why << "\n(synth_scan --help for the usage)\n";
  return 2;
}

}  // namespace

// Parses the command line into scan_settings_in, reads the job, checks the output name against the
// layout, then synthesises, writes the file and prints a summary.
int main(int argc, char** argv) {
  using namespace korva::synth;
  scan_settings_in s;
  std::string positional[3];
  int npos = 0;
  bool from_given = false, to_given = false;
  // Options and the three positional arguments may come in any order; every option except --help
  // takes the next argument as its value, so a value beginning with "-" or "--" is still read as a
  // value.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    }
    // Any argument starting with "--" is an option; its name is checked against the known ones
    // only after its value has been taken.
    if (a.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return fail("option " + a + " needs a value");
      const char* v = argv[++i];
      double x = 0;
      if (a == "--ref") {
        korva::miller m;
        if (!reflection(v, m)) return fail("--ref wants h,k,l, not " + std::string(v));
        s.references.push_back(m);
        continue;
      }
      // Every option except --ref needs a number, parsed as a double and then narrowed, so the
      // fractional parts of --seed and --every are dropped.
      if (!number(v, x)) return fail("option " + a + " wants a number, not " + std::string(v));
      if (a == "--i0")
        s.i0 = static_cast<float>(x);
      else if (a == "--background")
        s.background = static_cast<float>(x);
      else if (a == "--offset")
        s.psi_offset = static_cast<float>(x);
      else if (a == "--seed")
        s.seed = static_cast<std::uint32_t>(x);
      else if (a == "--time")
        s.counting_time = static_cast<float>(x);
      else if (a == "--every")
        s.every = static_cast<int>(x);
      else if (a == "--from")
        s.psi_from = static_cast<float>(x), from_given = true;
      else if (a == "--to")
        s.psi_to = static_cast<float>(x), to_given = true;
      else if (a == "--pol")
        s.polarisation = static_cast<float>(x);
      else
        return fail("unknown option " + a);
      continue;
    }
    if (npos == 3) return fail("too many arguments");
    positional[npos++] = a;
  }
  if (npos < 3) return fail("JOB, LAYOUT and OUTPUT are needed");
  // The range is all or nothing: range_given makes the synthesis measure from psi_from to psi_to
  // instead of over the job's own range.
  if (from_given != to_given) return fail("--from and --to go together");
  s.range_given = from_given;
  if (!layout_from_name(positional[1], s.layout)) return fail("unknown layout " + positional[1]);

  // Read whole and in binary, so the job text reaches the synthesis byte for byte, without newline
  // translation.
  std::ifstream job_file(positional[0], std::ios::binary);
  if (!job_file) return fail("cannot read the job file " + positional[0]);
  std::stringstream job_text;
  job_text << job_file.rdbuf();
  // Only the file name, without its directory, goes into the synthetic file's remarks.
  s.source = std::filesystem::path(positional[0]).filename().string();

  const std::string& output = positional[2];
  const bool obs_layout = s.layout == scan_layout::cad4_obs || s.layout == scan_layout::hasylab_obs;
  // The suffix test is case-sensitive and looks at the last three characters only, so "scan.OBS"
  // does not count.
  const bool obs_name = output.size() >= 3 && output.compare(output.size() - 3, 3, "obs") == 0;
  // Outside the neutron layout the name must agree with the layout both ways: an obs layout needs
  // a name ending in obs, and a fixed-column layout must not have one.
  if (obs_layout != obs_name && s.layout != scan_layout::neutron)
    return fail(obs_layout ? "the readers take a free-format layout only from a name ending in obs"
                           : "a name ending in obs would be read as the free-format layout");

  synthetic_scan scan;
  try {
    // Job, calculation and layout errors arrive as synth_error and leave with status 2 before the
    // output file is opened.
    scan = synthesise_scan(job_text.str(), s);
  } catch (const synth_error& e) {
    return fail(e.what());
  }
  std::ofstream out(output, std::ios::binary);
  out << scan.text;
  // Closing before the check lets a failed final flush show in the stream state, as well as a
  // failed open or write.
  out.close();
  if (!out) return fail("cannot write " + output);

  std::printf("%s: %d psi points, layout %s, I0 %.6g", output.c_str(), scan.points, layout_name(s.layout), scan.i0);
  // Only the CAD-4 generator sets a speed code, so it is printed for that layout alone.
  if (s.layout == scan_layout::cad4) std::printf(", speed code %d", scan.speed);
  std::printf("\n");
  // One line per written reference; "(not counted)" marks one that note_reference found would not
  // enter the reader's scale sum.
  for (const written_reference& r : scan.references)
    std::printf("  reference %4d%4d%4d  theta %8.3f  I*omega %12.4f  gives I0 %.6g%s\n", r.hkl.h, r.hkl.k, r.hkl.l,
                r.theta, r.i_omega, r.i0, r.counts ? "" : "  (not counted)");
  // Warnings follow the summary on stderr and leave the exit status at 0.
  for (const std::string& w : scan.warnings) std::fprintf(stderr, "synth_scan: warning: %s\n", w.c_str());
  return 0;
}

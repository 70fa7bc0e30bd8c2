// Fuzz target: arbitrary bytes as a neutron scan file for a rock-salt job.
// The reader must neither crash nor write a non-finite number to the
// listing, and every grid point must hold a finite value or the mark of a
// missing measurement.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/job.h"
#include "measured/scan_readers.h"
#include "tests/fuzz/scan_fuzz.h"

using namespace korva;

namespace {

const char* const job_text =
    "Sodium chloride with neutrons\n"
    "nacl.ps\n"
    "5.6402 5.6402 5.6402 90. 90. 90.\n"
    "3 1.0 0.005\n"
    "0.1 0.1 500. 10. 0.01\n"
    "-1. 1. 10. 0 300. 0.\n"
    "225 2 2\n"
    "Na      0.0000    0.00001\n"
    "Cl      0.0000    0.00001\n"
    "1 0.0208333 0.00000 0.00000 0.00000 0.020264 0.020264 0.020264 0.000000 0.000000 0.000000\n"
    "2 0.0208333 0.50000 0.50000 0.50000 0.015198 0.015198 0.015198 0.000000 0.000000 0.000000\n"
    "1 1 1 0. 0. -0.5 0.5\n";

struct setup {
  job j;
  crystal_setup_result cs;
  scan_reader_input in;
};

const setup& rock_salt() {
  static const setup* s = [] {
    auto* p = new setup;
    std::istringstream text(job_text);
    io::line_source src(&text);
    std::ostringstream listing;
    read_title_and_plotfile(src, listing, p->j);
    read_rest_of_job(src, listing, p->j);
    p->j.exp.scan.nstep = scan_steps(p->j.exp.scan);
    p->cs = setup_crystal(p->j, listing);
    p->in = scan_reader_input_of(p->j, p->cs);
    return p;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const setup& s = rock_salt();
  measured_scan m = fuzzing::fresh_scan(s.in.nstep);
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  io::line_source src(&file);
  std::ostringstream listing;
  read_neutron_file(src, s.in, m, listing);

  const std::string out = listing.str();
  fuzzing::require_sane(m, out, s.in.nstep);
  if (m.backgr != 0.0f) __builtin_trap();  // neutron files carry no background
  // The scan is used exactly when some point was stored.
  bool stored = false;
  for (float v : m.aintm) stored = stored || v != missing_measurement;
  if (m.used != stored) __builtin_trap();
  if (!m.used && out.find(" The scan file is missing,or\n") == std::string::npos) __builtin_trap();
  return 0;
}

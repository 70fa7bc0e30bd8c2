// Neutron scan files: one reflection per line, h k l theta psi I in free
// format.  Lines of the primary reflection make up the psi-scan; every other
// line is a reference reflection whose integrated intensity, set against the
// kinematic reflectivity of the crystal, estimates the incident intensity.
#include <array>

#include "crystal/structure_factor.h"
#include "io/format.h"
#include "io/read.h"
#include "measured/reference_reflections.h"
#include "measured/scan_points.h"
#include "measured/scan_readers.h"

namespace korva {

namespace {

struct neutron_line {
  miller hkl;
  float theta = 0;  // Bragg angle, degrees
  float psi = 0;    // degrees
  float i = 0;      // cps: a point of the scan, or I*omega of a reference
};

// The six values of one line.  A line that does not give all six (too few
// values, a slash or an empty value before the sixth) cannot be read: the
// values it leaves out would be those of an earlier line.  Reading the line
// twice over different starting values shows any value it left out.
bool read_line(const std::string& text, neutron_line& out) {
  std::array<neutron_line, 2> v;
  for (int pass = 0; pass < 2; ++pass) {
    neutron_line& r = v[static_cast<std::size_t>(pass)];
    const float f = static_cast<float>(pass);
    r.hkl = {pass, pass, pass};
    r.theta = r.psi = r.i = f;
    if (io::read_free_text(text, {io::iv(r.hkl.h), io::iv(r.hkl.k), io::iv(r.hkl.l), io::rv(r.theta),
                                  io::rv(r.psi), io::rv(r.i)}) != io::read_ok)
      return false;
  }
  const neutron_line &a = v[0], &b = v[1];
  if (a.hkl.h != b.hkl.h || a.hkl.k != b.hkl.k || a.hkl.l != b.hkl.l || a.theta != b.theta || a.psi != b.psi ||
      a.i != b.i)
    return false;
  out = a;
  return true;
}

bool same_reflection(const miller& a, const miller& b) { return a.h == b.h && a.k == b.k && a.l == b.l; }

}  // namespace

void read_neutron_file(io::line_source& file, const scan_reader_input& in, measured_scan& m, std::ostream& listing) {
  start_reading(m);
  primary_points points(in, m);
  structure_factor_workspace workspace;

  // Nuclear scattering of neutrons has no polarisation factor: no p column.
  io::write(listing,
            R"(/,"   h  k  l",3X,"theta",3X,"I*omega",8X,"fc",5X,"A*",6X,"L",1X,"ext-len",2X,"y-prim",3X,"t-ext",6X,)"
            R"("I0*q",/)");

  std::string text;
  neutron_line line;
  while (file.next(text)) {
    if (!read_line(text, line)) continue;
    if (same_reflection(line.hkl, in.hkl)) {
      // Counting statistics are not in the file: the points carry no error.
      points.store(line.psi, line.i, 0.0f);
      continue;
    }
    // A structure-factor stop leaves here and ends the job.
    reference_estimate e = neutron_reference(in, line.hkl, line.theta, line.i, workspace, listing);
    add_to_scale(e, m);
    io::write(listing, R"(" ",3I3,F8.3,F10.0,F10.2,2F7.3,F8.2,F8.3,F8.2,E10.2)",
              {e.hkl.h, e.hkl.k, e.hkl.l, e.theta, e.i_omega, e.fc, e.a_star, e.lorentz, e.ext_len, e.y_prim,
               e.t_ext, e.i0q});
  }
  // Neutron scans are taken as measured: no background is subtracted.
  points.finish(listing, false, 0.0f);
}

}  // namespace korva

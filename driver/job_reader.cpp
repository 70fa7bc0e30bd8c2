// Job-file reader: every line in its fixed order, with its checks and echo.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "crystal/cell.h"
#include "crystal/centring.h"
#include "crystal/form_factors.h"
#include "crystal/neutron.h"
#include "crystal/space_groups.h"
#include "driver/job_reader.h"
#include "driver/korva.h"
#include "io/format.h"
#include "io/job_stop.h"
#include "io/text.h"
#include "io/read.h"

namespace korva {

using io::iv;
using io::rv;

namespace {

// A read that failed stops the job with its read-error message.
void check(int status, const char* message) {
  if (status != io::read_ok) throw job_stop("/,/,A", {message});
}

// One-line message of a check and the stop it causes.
[[noreturn]] void refuse(const char* message) { throw job_stop("/,A", {message}); }

// A value as the user wrote it, in the shortest form.
std::string shown(float v) {
  if (!std::isfinite(v)) return "(not a finite number)";
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// A value outside the range the physics is meant for stops the job with
// its name, its line in the job file and the range it must lie in.
void require(bool ok, const std::string& what, float v, const std::string& where, const std::string& range) {
  if (!ok) throw job_stop("/,A", {" The " + what + " " + shown(v) + where + " must " + range});
}
void require(bool ok, const std::string& what, float v, long line, const std::string& range) {
  require(ok, what, v, " on line " + std::to_string(line), range);
}

// Generous bounds of the physical inputs; beyond them the numbers only
// overflow, or the job describes no experiment.
constexpr float max_cell_edge = 1.0e4f;         // Angstrom
constexpr float max_wavelength = 100.0f;        // Angstrom
constexpr float max_divergence = 10.0f;         // degrees, also the mosaic spread
constexpr float max_radius_um = 1.0e5f;         // crystal and mosaic-block radius, micrometres
constexpr float max_steps_per_degree = 1.0e5f;
constexpr float max_intensity = 1.0e15f;        // thresholds and the plot's top, counts per second
constexpr float max_structure_factor = 1.0e6f;  // also the monochromator's
constexpr float max_coordinate = 1.0e4f;        // fractional coordinates
constexpr float max_occupancy = 1.0e3f;
constexpr float max_displacement = 1.0e3f;      // beta-ij or U-ij
constexpr float max_dispersion = 1.0e3f;        // f', f'' and neutron scattering lengths
constexpr float max_symmetry_element = 1.0e3f;

void require_wavelength(float v, long line) {
  require(v > 0.0f && v < max_wavelength, "wavelength", v, line, "lie above 0 and below 100 Angstrom");
}

// A line that holds more values than the job reads from it: the job goes
// on, but the user hears of it (a decimal comma shows up this way).
void note_extra_values(bool extra, long line, std::vector<std::string>& warnings) {
  if (extra)
    warnings.push_back(" Warning: line " + std::to_string(line) +
                       " of the job file holds more values than are read from it (a decimal comma?)");
}

// Free-format read of the next line(s), noting values left unread.
int read_values(io::line_source& in, std::vector<std::string>& warnings, std::initializer_list<io::ritem> items) {
  bool extra = false;
  const int status = io::read_free(in, items, extra);
  note_extra_values(extra, in.records(), warnings);
  return status;
}

}  // namespace

void read_title_and_plotfile(io::line_source& in, std::ostream& listing, job& j) {
  std::string line;
  check(io::read_text(in, line, 80), "read-error in the first line of the input-file");
  j.title = io::trim_right(line);
  io::write(listing, "/,/,1X,A80,/", {io::pad(j.title, 80)});
  check(io::read_text(in, line, 72), "read-error in the second line of the input-file");
  j.plotfile = io::trim_right(line);
}

std::FILE* open_plotfile(const std::string& plotfile, const std::filesystem::path& work_dir) {
  std::FILE* f = plotfile.empty() ? nullptr : std::fopen(path_in(work_dir, plotfile).c_str(), "w");
  if (!f)
    throw job_stop(
        R"(/,/,5X,A72,/," there is no such file or directory, or the file is empty,",/," check your input!")",
        {io::pad(plotfile, 72)});
  return f;
}

namespace {

// A wavelength not above 0 gives no Ewald sphere to work with; a relative
// line width must leave the line inside the band.
void check_line(float lambda, float dl, float rel, long line) {
  require_wavelength(lambda, line);
  require(dl >= 0.0f && dl < 2.0f, "relative line width", dl, line, "lie between 0 and 2");
  require(rel >= 0.0f && rel <= 1000.0f, "relative line intensity", rel, line, "lie between 0 and 1000");
}

// The anodes of sealed tubes that line 4 names, one row each.
// Wavelengths: Mo as Bearden (1967, Rev. Mod. Phys. 39, 78) tabulates them,
// 0.709300 and 0.713590 Angstrom-star; Cu and Ag as the program has always
// used them.  Line widths, the K-alpha2 share, the CAD-4 factors, the
// monochromator angles and the incident intensity: as the program has
// always used them.
struct tube_anode {
  const char* symbol;     // as written on line 4
  float ka1;              // K-alpha1 wavelength, Angstrom
  float ka1_width;        // full width of K-alpha1 relative to its wavelength
  float ka2;              // K-alpha2 wavelength, Angstrom
  float ka2_width;        // full width of K-alpha2 relative to its wavelength
  float ka2_intensity;    // K-alpha2 relative to K-alpha1
  float cad4_factor;      // attenuator factor of CAD-4 counts with speed code 0 or below
  float cos_2theta_mono;  // cos 2 theta of the tube's monochromator
  float i0;               // default incident intensity, counts per cm^2 and second
};

constexpr tube_anode tube_anodes[] = {
    {"Cu", 1.540598f, 0.000306f, 1.544426f, 0.000413f, 0.5f, 12.179f, 0.89423f, 2.0e9f},
    {"Mo", 0.7093f, 0.00041f, 0.71359f, 0.00045f, 0.5f, 16.68f, 0.97749f, 2.0e9f},
    {"Ag", 0.55942f, 0.00048f, 0.563811f, 0.00052f, 0.5f, 13.95f, 0.986f, 2.0e9f},
};

// Default incident intensities of the other radiations, counts per cm^2
// and second, as the program has always used them.
constexpr float user_lines_i0 = 2.0e9f, synchrotron_i0 = 1.0e10f, synchrotron_i0_at_1_275 = 1.1e10f,
                neutron_i0 = 1.0e12f;

// The row of the anode the key names, exactly as written; null for none.
const tube_anode* tube_anode_named(const std::string& key) {
  for (const tube_anode& t : tube_anodes)
    if (key == t.symbol) return &t;
  return nullptr;
}

void read_tube(const tube_anode& t, radiation_setting& r) {
  r.irad = tube_radiation;
  r.lambda = t.ka1;
  r.dl1 = t.ka1_width;
  r.lambda2 = t.ka2;
  r.dl2 = t.ka2_width;
  r.rel2 = t.ka2_intensity;
  r.cad4_factor = t.cad4_factor;
  r.cos2tm = t.cos_2theta_mono;
  r.i0 = t.i0;
  r.pol = 0;
}

// What follows the wavelength behind a monochromator: the default
// incident intensity, the monochromator's Bragg angle and its relative
// Darwin width.
void monochromator_at_wavelength(radiation_setting& r) {
  r.i0 = r.lambda == 1.275f ? synchrotron_i0_at_1_275 : synchrotron_i0;
  // h^2 + k^2 + l^2 in reals: large indices must not wrap around.
  const float h = static_cast<float>(r.mono_hkl.h), k = static_cast<float>(r.mono_hkl.k), l = static_cast<float>(r.mono_hkl.l);
  const float s = h * h + k * k + l * l;
  const float sine = r.lambda * std::sqrt(s) / r.mono_a * 0.5f;
  // A monochromator reflection that cannot reflect this wavelength leaves
  // no Bragg angle to work with.
  if (!(sine > 0.0f && sine < 1.0f)) refuse(" The monochromator reflection cannot diffract this wavelength");
  r.theta_m_rad = std::asin(sine);
  // Relative Darwin width of the monochromator (Darwin 1914; Authier, Dynamical Theory of X-Ray Diffraction).
  r.darwin_w = 2.0f * electron_radius_fm * 1000.0f * r.mono_f / (r.mono_a * s * angstrom_per_cm);
}

// Behind a monochromator the band is set by the divergence and the Darwin
// width.
void monochromator_band(radiation_setting& r, const beam_and_sample& b) {
  if (r.irad != synchrotron_plus && r.irad != synchrotron_minus) return;
  const float div = b.div_par * deg_to_rad / std::tan(r.theta_m_rad);
  r.dl1 = std::sqrt(div * div + r.darwin_w * r.darwin_w);
}

void read_synchrotron(const std::string& line, const std::string& key, const char* msg, radiation_setting& r,
                      bool& extra, long n) {
  check(io::read_free_text(line, {iv(r.irad), rv(r.lambda), rv(r.mono_a), iv(r.mono_hkl.h), iv(r.mono_hkl.k), iv(r.mono_hkl.l),
                                  rv(r.mono_f)},
                           extra),
        msg);
  require_wavelength(r.lambda, n);
  require(r.mono_f >= 0.0f && r.mono_f < max_structure_factor, "monochromator structure factor", r.mono_f, n,
          "lie between 0 and 1000000");
  r.pol = key[0] == '1' ? 1.0f : -1.0f;
  monochromator_at_wavelength(r);
}

void read_user_lines(const std::string& line, const char* msg, radiation_setting& r, bool& extra, long n) {
  check(io::read_free_text(line, {rv(r.lambda), rv(r.dl1), rv(r.rel1), rv(r.lambda2), rv(r.dl2), rv(r.rel2)}, extra),
        msg);
  r.irad = tube_radiation;
  r.i0 = user_lines_i0;
  r.pol = 0;
  // The first line is always the shorter wavelength.
  if (r.lambda > r.lambda2) {
    std::swap(r.lambda, r.lambda2);
    std::swap(r.dl1, r.dl2);
    std::swap(r.rel1, r.rel2);
  }
  check_line(r.lambda, r.dl1, r.rel1, n);
  check_line(r.lambda2, r.dl2, r.rel2, n);
}

// An anode of the table written in another case ("cu", "MO").
bool anode_in_wrong_case(const std::string& key) {
  auto lower = [](std::string k) {
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
  };
  for (const tube_anode& t : tube_anodes)
    if (key != t.symbol && lower(key) == lower(t.symbol)) return true;
  return false;
}

// Radiation line: the first two characters choose the radiation.
void read_radiation(io::line_source& in, radiation_setting& r, std::vector<std::string>& warnings) {
  const char* msg = "read-error in the fourth line of the input-file";
  std::string line;
  check(io::read_text(in, line, 72), msg);
  const std::string key = line.substr(0, 2);
  if (anode_in_wrong_case(key))
    throw job_stop("/,/,A,/,A", {msg, " The anodes are written Cu, Mo and Ag: a capital, then a small letter"});
  bool extra = false;
  r.anode = key;
  r.lambda2 = r.dl2 = r.rel2 = 0;
  r.rel1 = 1;
  r.cad4_factor = 1;
  r.cos2tm = 1;
  if (const tube_anode* anode = tube_anode_named(key)) return read_tube(*anode, r);
  r.anode = "dl";
  const long n = in.records();
  if (key == "1 " || key == "2 ") {
    read_synchrotron(line, key, msg, r, extra, n);
  } else if (key == "3 ") {
    check(io::read_free_text(line, {iv(r.irad), rv(r.lambda), rv(r.dl1)}, extra), msg);
    r.i0 = neutron_i0;
    r.pol = 1;
    check_line(r.lambda, r.dl1, r.rel1, n);
  } else {
    read_user_lines(line, msg, r, extra, n);
  }
  note_extra_values(extra, in.records(), warnings);
}

void read_beam(io::line_source& in, experiment& x, std::vector<std::string>& warnings) {
  beam_and_sample& b = x.beam;
  float radius_um = 0;
  check(read_values(in, warnings, {rv(b.div_par), rv(b.div_norm), rv(radius_um), rv(b.block_r), rv(b.mosaic)}),
        "read-error in the fifth line of the input-file");
  const long n = in.records();
  for (float d : {b.div_par, b.div_norm})
    require(d >= 0.0f && d < max_divergence, "beam divergence", d, n, "lie between 0 and 10 degrees");
  // A radius of 0 leaves no crystal, and a block radius of 0 an infinite
  // Lorentz factor of the extinction.
  require(radius_um > 0.0f && radius_um < max_radius_um, "crystal radius", radius_um, n,
          "lie above 0 and below 100000 micrometres");
  require(b.block_r > 0.0f && b.block_r < max_radius_um, "mosaic-block radius", b.block_r, n,
          "lie above 0 and below 100000 micrometres");
  require(b.mosaic >= 0.0f && b.mosaic < max_divergence, "mosaic spread", b.mosaic, n,
          "lie between 0 and 10 degrees");
  b.radius = radius_um * cm_per_micrometre;
  b.ext_path = 4.0f / 3.0f * b.block_r * cm_per_micrometre;
  monochromator_band(x.radiation, b);
}

void read_scan(io::line_source& in, experiment& x, std::vector<std::string>& warnings) {
  scan_settings& s = x.scan;
  check(read_values(in, warnings, {rv(s.psia), rv(s.psie), rv(s.zsw), iv(s.nnn), rv(s.drumin), rv(s.plot_imax)}),
        "read-error in the sixth line of the input-file");
  const long n = in.records();
  require(std::fabs(s.zsw) <= max_steps_per_degree, "number of steps per degree", s.zsw, n,
          "lie between -100000 and 100000");
  require(std::fabs(s.drumin) < max_intensity, "intensity threshold", s.drumin, n,
          "lie between -1e+15 and 1e+15 counts per second");
  require(std::fabs(s.plot_imax) < max_intensity, "top of the plot's intensity axis", s.plot_imax, n,
          "lie between -1e+15 and 1e+15 counts per second");
  s.ithresh = 0.01f * s.drumin;
  s.zsw_in = s.zsw;
  s.zsw = std::fabs(s.zsw);

  if (x.radiation.is_tube()) {
    if (s.psia < -180.0f || s.psie > 180.0f) refuse(" Psi-range is out of -180. to 180.");
  } else if (!((s.psia >= -180.0f && s.psie <= 180.0f) || (s.psia >= 0.0f && s.psie <= 360.0f))) {
    throw job_stop(R"(/," Psi-range is out of 0. to 360.",/,/,"                        or",/,/,)"
                   R"("                  -180. to 180.")");
  }
  if (s.psie < s.psia) refuse(" Psi-range is empty: psie is smaller than psia");
  // The grid point j lies at psia + j/zsw: no grid without steps.
  if (s.zsw == 0.0f) refuse(" The number of steps per degree must not be 0");
}

// A cell whose axes lie in one plane, or nearly so, leaves nothing to compute
// with: stop on its line, naming it, before any metric is formed from it.
void check_cell_volume(const lattice_constants& c, long line) {
  const float f = volume_fraction(c);
  if (f >= min_volume_fraction) return;
  const std::string head = " The lattice constants " + shown(c.a) + " " + shown(c.b) + " " + shown(c.c) + " " +
                           shown(c.alpha) + " " + shown(c.beta) + " " + shown(c.gamma) + " on line " +
                           std::to_string(line) + " describe no cell:";
  if (f > 0.0f)
    throw job_stop("/,A,/,A", {head, " its volume is " + shown(f) + " a b c, below " + shown(min_volume_fraction) +
                                         " a b c: the axes lie nearly in one plane"});
  throw job_stop("/,A,/,A", {head, " its axes lie in one plane, or cannot meet: each angle must be below the sum of"
                                   " the other two, all three below 360 degrees"});
}

// Beyond these sizes a job is refused rather than left to exhaust memory.
constexpr std::int64_t max_atoms = 4 * 1024 * 1024;  // as read; centring may make four times as many
constexpr std::int64_t max_species = 1024 * 1024;

// Counts beyond these are refused; below them the lists grow as the lines
// arrive, so a count the file does not back costs no memory.
void check_counts(int32 n_atoms, int32 n_species) {
  if (n_atoms <= max_atoms && n_species <= max_species) return;
  throw job_stop(R"(/,/," Dynamical array allocation failed",/," Number of atoms is to large",/,)"
                 R"(" Please contact the author of KORVA-xx!")");
}

}  // namespace

void read_crystal_and_beam(io::line_source& in, job& j) {
  lattice_constants& c = j.structure.cell;
  check(read_values(in, j.warnings, {rv(c.a), rv(c.b), rv(c.c), rv(c.alpha), rv(c.beta), rv(c.gamma)}),
        "read-error in the third line of the input-file");
  if (!(c.a > 0.0f && c.b > 0.0f && c.c > 0.0f))
    refuse(" The cell edges a, b and c on the third line must be above 0 Angstrom");
  for (float edge : {c.a, c.b, c.c})
    require(edge < max_cell_edge, "cell edge", edge, in.records(), "lie below 10000 Angstrom");
  for (float angle : {c.alpha, c.beta, c.gamma})
    if (!(angle > 0.0f && angle < 180.0f)) refuse(" The cell angles on the third line must lie between 0 and 180 degrees");
  check_cell_volume(c, in.records());
  read_radiation(in, j.exp.radiation, j.warnings);
  read_beam(in, j.exp, j.warnings);
  read_scan(in, j.exp, j.warnings);

  int32& n_atoms = j.n_atoms;
  int32& n_species = j.n_species;
  check(read_values(in, j.warnings, {iv(j.structure.sym.number), iv(n_atoms), iv(n_species)}),
        "read-error in the seventh line of the input-file");
  if (j.structure.sym.number < 1) refuse(" The space-group number must be at least 1");
  if (n_atoms < 1 || n_species < 1) refuse(" The numbers of atoms and of chemical types must be at least 1");
  check_counts(n_atoms, n_species);
  j.structure.atoms.clear();
  j.structure.types.clear();
}

namespace {

// Symmetry lines of a job whose group number is above 230.
void read_symmetry_lines(io::line_source& in, std::ostream& listing, symmetry& sym) {
  const char* msg = "read-error in the symmetry information lines of the input-file";
  io::free_reader rd(in);
  int32 centro = 0, ns = 0;
  check(rd.get({iv(centro), iv(ns)}), msg);
  if (ns > max_symmetry_operators)
    throw job_stop(R"L(" The number of symmetry lines is to large",/," ( ns <= 24)")L");
  if (centro != 1 && centro != 2) refuse(" The symmetry information must give centro = 1 or 2");
  if (ns < 1) refuse(" The number of symmetry lines must be at least 1");
  sym.centrosymmetric = centro == 1;
  sym.ops.assign(static_cast<std::size_t>(ns), {});
  for (symmetry_operator& op : sym.ops)
    for (int r = 0; r < 3; ++r)
      check(rd.get({rv(op.trans[r]), rv(op.rot[r][0]), rv(op.rot[r][1]), rv(op.rot[r][2])}), msg);
  for (const symmetry_operator& op : sym.ops)
    for (int r = 0; r < 3; ++r)
      for (float v : {op.trans[r], op.rot[r][0], op.rot[r][1], op.rot[r][2]})
        require(std::fabs(v) < max_symmetry_element, "symmetry element", v, in.records(), "lie between -1000 and 1000");
  io::write(listing, R"(I4," symmetry lines:")", {ns});
  for (const symmetry_operator& op : sym.ops) {
    std::vector<io::fitem> items;
    for (int r = 0; r < 3; ++r) {
      items.emplace_back(op.trans[r]);
      for (int k = 0; k < 3; ++k) items.emplace_back(op.rot[r][k]);
    }
    io::write(listing, "3X,F6.3,3*F4.0,3X,F6.3,3*F4.0,3X,F6.3,3*F4.0", items);
  }
  sym.name = std::string("P");  // not = "P": g++ 12 warns falsely of overlapping copies (-Wrestrict)
}

}  // namespace

void read_symmetry(io::line_source& in, std::ostream& listing, job& j) {
  symmetry& sym = j.structure.sym;
  if (sym.number <= 230) {
    const int32 number = sym.number;
    sym = load_space_group(number, listing);
  } else {
    read_symmetry_lines(in, listing, sym);
  }
  sym.centring = centring_multiplicity(sym.name);
}

namespace {

// Which line a chemical type was to be read from, and its columns.
std::string species_line_hint(bool ended, long line, int32 k, int32 n_species, bool neutron) {
  const std::string which = "chemical type " + std::to_string(k) + " of " + std::to_string(n_species) +
                            " (as counted on the seventh line)";
  const std::string columns = neutron ? "symbol in columns 1-4, scattering length in 5-14, U flag in 25"
                                      : "symbol in columns 1-4, f' in 5-14, f'' in 15-24, U flag in 25";
  if (ended) return " The job file ends after line " + std::to_string(line) + ", before " + which + ": " + columns;
  return " Line " + std::to_string(line) + " is " + which + ": " + columns;
}

}  // namespace

void read_species(io::line_source& in, std::ostream& listing, job& j) {
  const bool neutron = j.exp.radiation.is_neutron();
  for (int32 k = 0; k < j.n_species; ++k) {
    std::string line, sym;
    float f1 = 0, f2 = 0;
    int32 flag = 0;
    // A tab in the fixed columns stands for the blanks an editor shows.
    std::string raw;
    int status = in.next(raw) ? io::read_ok : io::read_eof;
    line = io::pad(io::expand_tabs(raw), 72);
    if (status == io::read_ok)
      status = neutron ? io::read_fixed(line, "A4,F10.4,10X,I1", {io::tv(sym), rv(f1), iv(flag)})
                       : io::read_fixed(line, "A4,F10.4,F10.4,I1", {io::tv(sym), rv(f1), rv(f2), iv(flag)});
    if (status != io::read_ok)
      throw job_stop("/,/,A,/,A", {"read-error in the chemical symbol lines of the input-file",
                                   species_line_hint(status == io::read_eof, in.records(), k + 1, j.n_species, neutron)});
    chemical_type& t = j.structure.types.emplace_back();
    t.symbol = io::trim_right(sym);
    t.f_prime = f1;
    if (!neutron) t.f_double_prime = f2;
    j.structure.u_given = flag != 0;
    t.per_cell = 0;
    if (neutron)
      lookup_scattering_length(t, listing);
    else
      lookup_form_factor(t, j.exp.radiation.anode);
    // The values in use: the table's for the anodes, else the line's.
    const long n = in.records();
    require(std::fabs(t.f_prime) < max_dispersion, neutron ? "scattering length" : "f'", t.f_prime, n,
            "lie between -1000 and 1000");
    if (!neutron)
      require(std::fabs(t.f_double_prime) < max_dispersion, "f''", t.f_double_prime, n, "lie between -1000 and 1000");
  }
}

void read_atoms(io::line_source& in, job& j) {
  crystal& c = j.structure;
  const int32 n_species = static_cast<int32>(c.types.size());
  for (int32 i = 1; i <= j.n_atoms; ++i) {
    atom_site a;
    auto& x = a.xyz;
    auto& b = a.beta;
    check(read_values(in, j.warnings, {rv(a.type), rv(a.occupancy), rv(x[0]), rv(x[1]), rv(x[2]), rv(b[0]), rv(b[1]), rv(b[2]),
                             rv(b[3]), rv(b[4]), rv(b[5])}),
          "read-error in the atom parameter lines of the input-file");
    // The type lookup takes the integral part of the type number.
    if (!(a.type >= 1.0f && a.type < static_cast<float>(n_species) + 1.0f))
      throw job_stop(R"(/," The chemical type number of atom",I5," is outside 1 to",I5)", {i, n_species});
    const long n = in.records();
    const std::string where = " of atom " + std::to_string(i) + " on line " + std::to_string(n);
    require(std::fabs(a.occupancy) <= max_occupancy, "occupancy", a.occupancy, where, "lie between -1000 and 1000");
    for (float v : x) require(std::fabs(v) < max_coordinate, "coordinate", v, where, "lie between -10000 and 10000");
    for (float v : b)
      require(std::fabs(v) < max_displacement, "displacement parameter", v, where, "lie between -1000 and 1000");
    // Cell counts: only an exact type number counts.
    for (int32 t = 1; t <= n_species; ++t)
      if (a.type == static_cast<float>(t))
        c.types[t - 1].per_cell += a.occupancy * static_cast<float>(c.sym.ops.size()) * 2.0f *
                                   static_cast<float>(c.sym.centring) / static_cast<float>(c.sym.centro_code());
    c.atoms.push_back(a);
  }
  expand_centring(c.atoms, c.sym.name);
}

void read_primary(io::line_source& in, job& j) {
  primary_input& p = j.exp.primary;
  check(read_values(in, j.warnings, {iv(p.hkl.h), iv(p.hkl.k), iv(p.hkl.l), rv(p.fprim), rv(p.phase_deg), rv(p.psi_int_a),
                           rv(p.psi_int_b)}),
        "read-error in the primary reflection line of the input-file");
  // 0 asks for the calculated value.
  require(p.fprim >= 0.0f && p.fprim < max_structure_factor, "structure factor", p.fprim, in.records(),
          "lie between 0 and 1000000");
}

namespace {

// Reciprocal constants from the columns of UB, for the report only.
// Lengths a column of the UB matrix may have, 1/Angstrom.
constexpr double min_reciprocal_axis = 1.0e-6;
constexpr double max_reciprocal_axis = 1.0e6;

void report_orientation(std::ostream& listing, const float u[3][3]) {
  float len[3], ang[3];
  for (int j = 0; j < 3; ++j) len[j] = std::sqrt(u[0][j] * u[0][j] + u[1][j] * u[1][j] + u[2][j] * u[2][j]);
  auto col_dot = [&](int p, int q) { return u[0][p] * u[0][q] + u[1][p] * u[1][q] + u[2][p] * u[2][q]; };
  // Rounding may carry a cosine just past 1; a zero column leaves the angle
  // undefined (NaN), and it is printed so.
  auto angle = [](float c) {
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    return std::acos(c) * rad_to_deg;
  };
  ang[0] = angle(col_dot(1, 2) / (len[1] * len[2]));
  ang[1] = angle(col_dot(0, 2) / (len[0] * len[2]));
  ang[2] = angle(col_dot(0, 1) / (len[0] * len[1]));
  io::write(listing, R"(/," UB-matrix:")");
  for (int i = 0; i < 3; ++i) io::write(listing, "3*F12.6", {u[i][0], u[i][1], u[i][2]});
  io::write(listing, R"(/," Reciprocal lattice constants calculated from the ","UB-matrix",/,3*F10.4,2X,3*F10.2)",
            {len[0], len[1], len[2], ang[0], ang[1], ang[2]});
}

}  // namespace

void read_orientation(io::line_source& in, std::ostream& listing, job& j) {
  j.scanfile.clear();
  orientation_matrix& o = j.exp.orientation;
  o.given = false;
  auto& u = o.ub;
  const int status = io::read_free(in, {rv(u[0][0]), rv(u[0][1]), rv(u[0][2]), rv(u[1][0]), rv(u[1][1]), rv(u[1][2]),
                                        rv(u[2][0]), rv(u[2][1]), rv(u[2][2])});
  if (status > 0) throw job_stop("/,/,A", {"read-error in the ub-matrix lines of the input-file"});
  if (status < 0) return;  // no orientation matrix, no scan file
  o.given = true;
  // An orientation matrix maps the reciprocal basis onto three independent
  // directions; a singular one has no reciprocal constants to report.
  double det = 0;
  for (int k = 0; k < 3; ++k)
    det += static_cast<double>(u[0][k]) * (static_cast<double>(u[1][(k + 1) % 3]) * u[2][(k + 2) % 3] -
                                           static_cast<double>(u[1][(k + 2) % 3]) * u[2][(k + 1) % 3]);
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det))
    throw job_stop("/,A", {" The UB-matrix ending on line " + std::to_string(in.records()) +
                               " must be invertible: its determinant is 0"});
  // Its columns are the reciprocal axes, a few tenths of 1/Angstrom; far
  // outside that their squares leave the single-precision range and the
  // reported constants and the psi offset become meaningless.
  for (int k = 0; k < 3; ++k) {
    const double len = std::sqrt(static_cast<double>(u[0][k]) * u[0][k] + static_cast<double>(u[1][k]) * u[1][k] +
                                 static_cast<double>(u[2][k]) * u[2][k]);
    if (len >= min_reciprocal_axis && len <= max_reciprocal_axis) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", len);
    throw job_stop("/,A,/,A", {" The UB-matrix ending on line " + std::to_string(in.records()) + " has a column " +
                                   std::to_string(k + 1) + " of length " + text + " 1/Angstrom:",
                               " a reciprocal axis must lie between 1e-06 and 1e+06 1/Angstrom"});
  }
  report_orientation(listing, u);

  // The scan-file line is optional: a missing line leaves the name empty.
  std::string name;
  io::read_text(in, name, 72);
  j.scanfile = io::trim_right(name);
  const bool obs = j.scanfile.ends_with("obs");
  if (j.exp.radiation.irad == synchrotron_plus && !j.scanfile.empty() && !obs) read_hasylab_lines(in, j.hasylab);
}

void read_hasylab_lines(io::line_source& in, hasylab_job_lines& h) {
  const char* msg = "read-error in the reference reflection lines of the input-file";
  constexpr int max_references = 100;
  bool ended_by_999 = false;
  int entries = 0;
  std::string line;
  while (entries < max_references && in.next(line)) {
    // The end mark is a line whose first value is 999, whatever follows it.
    int32 first = 0;
    if (io::read_free_text(line, {iv(first)}) == io::read_ok && first == 999) {
      ended_by_999 = true;
      break;
    }
    miller r;
    check(io::read_free_text(line, {iv(r.h), iv(r.k), iv(r.l)}), msg);
    ++entries;
    bool listed = false;  // a reflection listed twice is used once
    for (const miller& m : h.references) listed = listed || (m.h == r.h && m.k == r.k && m.l == r.l);
    if (!listed) h.references.push_back(r);
  }
  if (!ended_by_999 && entries < max_references) return;  // the job file ended
  const int status = io::read_free(in, {rv(h.filter[0]), rv(h.filter[1]), rv(h.filter[2]), rv(h.dead_time[0]),
                                        rv(h.dead_time[1]), rv(h.dead_time[2]), rv(h.monitor),
                                        rv(h.background_factor)});
  if (status > 0) check(status, "read-error in the line of filter factors of the input-file");
  h.values_given = status == io::read_ok;
}

void read_rest_of_job(io::line_source& in, std::ostream& listing, job& j) {
  read_crystal_and_beam(in, j);
  read_symmetry(in, listing, j);
  read_species(in, listing, j);
  read_atoms(in, j);
  read_primary(in, j);
  read_orientation(in, listing, j);
}

void set_wavelength(job& j, float lambda) {
  radiation_setting& r = j.exp.radiation;
  if (r.is_tube())
    throw job_stop("/,A", {" The lines of a tube or of two given wavelengths are fixed: no other wavelength can be set"});
  require(lambda > 0.0f && lambda < max_wavelength, "wavelength", lambda, "", "lie above 0 and below 100 Angstrom");
  r.lambda = lambda;
  if (r.is_neutron()) return;
  monochromator_at_wavelength(r);
  monochromator_band(r, j.exp.beam);
}

}  // namespace korva

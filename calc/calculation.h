// The multiple-diffraction calculation: the primary reflection of each
// wavelength pass, the event search, the intensity of each event and its
// line in the profile, and the listing of the results.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "calc/experiment.h"
#include "calc/results.h"
#include "calc/worker_pool.h"
#include "crystal/crystal.h"
#include "crystal/structure_factor.h"
#include "crystal/structure_factor_cache.h"
#include "io/run_clock.h"

namespace korva {

struct measured_scan;

// What every step of the calculation reads.
struct calculation_input {
  const crystal& cryst;
  const experiment& exp;
  const scan_constants& consts;
  float i0;  // incident intensity of the first line, counts per cm^2 and second
};

// The geometry of one lattice point h2 that touches the Ewald sphere: its
// components across and along h1, the half-angle beta between its two
// events, the Bragg angles and structure factors of h2 and h3 = h1 - h2,
// and the psi of the entering (i-o) and leaving (o-i) event.
struct event_geometry {
  float h2_perp = 0, z_off = 0, cos_beta = 0, beta = 0, BETA = 0;
  float th2 = 0, th3 = 0, f2 = 0, ph2 = 0, f3 = 0, ph3 = 0;
  float psi_io = 0, psi_oi = 0;
};

// Intensity of the events of one lattice point: polarisation, widths toward
// (w_in) and away from (w_out) the partner event, Lorentz factor, the
// excitation U ("Ikorva") and decrease S ("Iaufhe"), peak height and the
// phase of the interference term.
struct event_intensity {
  float p12 = 0, Pint = 0, w_in = 0, w_out = 0, fwhm = 0, L2 = 0;
  float abs23 = 1, U = 0, S = 0, Ipk = 0, trphi = 0, iprim_red = 0;
};

// One side of an event's line: Gaussian sigma and unit-area peak heights
// G and L of its half width w, and the factor n that makes both sides
// meet at the peak.
struct side_shape {
  float sig = 0, G = 0, L = 0, w = 0, n = 0;
};

// The line of one event: both sides, the Lorentzian share eta, and the
// widths of the interference term.
struct line_shape {
  side_shape in, out;
  float eta = 0, wi = 0, wo = 0;
};

// What the profile needs of the two events of one lattice point.
struct profile_line {
  line_shape shape;
  float psi_io = 0, psi_oi = 0, BETA = 0;
  float U = 0, S = 0, iprim_red = 0, trphi = 0, Pint = 0;
};

// Progress of a long search: the pass and its share done (0 to 1).
using progress_report = std::function<void(int32 pass, float share)>;

// What the passes of one job share: the threads, the psi of every grid
// point, the structure factors met so far, and a scratch per thread.
struct calculation_context {
  calculation_context(const scan_settings& scan, int threads, progress_report report = {});
  worker_pool pool;
  std::vector<float> grid_psi;
  structure_factor_cache sf_cache;
  std::vector<structure_factor_workspace> sf;
  progress_report progress;
};

// The radiation line of pass 1 or 2.
pass_radiation radiation_of_pass(const radiation_setting& r, int32 pass, float i0);

// Primary reflection of one pass.  Throws job_stop when the line cannot
// reflect the primary.
primary_pass compute_primary_pass(const calculation_input& in, const pass_radiation& rad);

// Reference direction and, with an orientation matrix, the psi offset.
reference_direction find_reference_direction(const calculation_input& in);

// Intensity, widths and peak height of the events of one lattice point.
event_intensity compute_event_intensity(const calculation_input& in, const pass_radiation& rad,
                                        const primary_pass& prim, const event_geometry& g);

// Searches the events of one pass, stores those above drumin and adds every
// strong one to the profile.  Throws job_stop when the search cannot end.
// The lattice is searched and the profile summed by the context's threads;
// the results do not depend on their number.
pass_events search_events(const calculation_input& in, const reference_direction& ref, const pass_radiation& rad,
                          const primary_pass& prim, calculated_profile& profile, calculation_context& ctx,
                          std::ostream& listing);

// The profile line of the events of one lattice point; false when they are
// too weak for the profile or carry nothing.
bool profile_line_of(const calculation_input& in, const pass_radiation& rad, const event_geometry& g,
                     const event_intensity& e, profile_line& line);

// The profile is summed by threads in stretches of consecutive points: the
// number of stretches for a grid of points and that many lines (0 when
// there is nothing to sum).
int32 profile_stretches(std::size_t points, std::size_t lines, int threads);
// Adds the lines of every run, in order, to the points of one stretch: each
// point receives them in that order, whichever thread sums it.
void add_lines_to_stretch(std::vector<float>& aint, std::span<const float> grid_psi, const scan_settings& scan,
                          float path_factor, std::span<const std::vector<profile_line>* const> runs, int32 stretch,
                          int32 stretches);

// Adds the two events of one lattice point to the profile, alone.
void add_to_profile(calculated_profile& profile, const calculation_input& in, const pass_radiation& rad,
                    const primary_pass& prim, const event_geometry& g, const event_intensity& e);

// The psi of every point of the grid.
std::vector<float> profile_grid_psi(const scan_settings& scan);

// Extremes of the profile after the last pass, with I-prim added to every
// point.
void finish_profile(calculated_profile& profile, const scan_settings& scan, float iprim_calc);
// No intensity below zero is written or drawn: negative points become 0.
void cut_negative(calculated_profile& profile);

// The psi shift that best aligns the measured with the calculated profile,
// and the measured I-prim as finally shown.
scan_comparison compare_scans(const calculation_input& in, const calculated_profile& profile,
                              const measured_scan& meas);

// A zeroed profile of nstep + 1 points; throws job_stop when it cannot be
// held.
std::vector<float> allocate_profile(int32 nstep, float fill);

// The whole calculation: reference direction, psi offset and the passes
// with their listings and run-time lines, then the profile statistics.
// threads counts the threads of the search and the profile (1: none but
// the caller's); progress, when set, hears of long searches.
calculation_result run_calculation(const calculation_input& in, std::vector<float> profile,
                                   const measured_scan& meas, run_clock& clock, std::ostream& listing,
                                   int threads = 1, progress_report progress = {});

// Listing of one pass.
void list_pass(std::ostream& listing, const calculation_input& in, const reference_direction& ref,
               const pass_result& pass);

// The measured-scan block of the summary.
void list_comparison(std::ostream& listing, const calculation_input& in, const calculation_result& calc,
                     const measured_scan& meas);

// Summary of the calculated scan.
void list_summary(std::ostream& listing, const calculation_input& in, const calculation_result& calc);
// The count of strong events after the profile file; true when there are
// events to draw.
bool list_event_count(std::ostream& listing, const calculation_input& in, const calculation_result& calc);

// FWHM of the narrowest event listed within the scan range, degrees; 0
// when none is listed.
float narrowest_event_width(const calculation_result& calc, const scan_settings& scan);

// Profile file: psi, calculated and, where measured, measured intensity.
// The file is created at path; the listing names it by name.  False when
// it could not be created or written completely.
bool write_profile_file(const std::string& name, const std::string& path, const scan_settings& scan,
                        const calculated_profile& profile, const measured_scan& meas, std::ostream& listing);

// Incident intensity for the calculation: from the reference reflections
// of the measured scan when there are any, else the radiation's default;
// writes the scale block.
float incident_intensity(const experiment& exp, const scan_constants& consts, const measured_scan& meas,
                         run_clock& clock, std::ostream& listing);

}  // namespace korva

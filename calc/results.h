// What the calculation produces: the values of each wavelength pass, its
// events, the calculated profile with its statistics, and the events the
// diagram draws.  The listing and the diagram only read these.
#pragma once

#include <array>
#include <vector>

#include "base/psi_scan.h"
#include "crystal/crystal.h"
#include "crystal/sphere_absorption.h"

namespace korva {

constexpr int32 max_events = 600;

// Reference direction: perpendicular to h1 in the reciprocal metric (psi = 0
// of the calculation), and the offset of the diffractometer's psi = 0.
struct reference_direction {
  float dir[3] = {};       // r in reciprocal-lattice coordinates (an index triple)
  float len = 0;           // |r|, 1/Angstrom
  float cross[3] = {};     // index-space cross product r x h1
  float psi_offset = 0;    // PsiD: the diffractometer's psi less the psi from r, degrees (0 without UB matrix)
};

// One line of the radiation in one pass.
struct pass_radiation {
  int32 pass = 1;            // 1, or 2 for the second line of a tube
  float lambda = 0;          // wavelength, Angstrom
  float rel_width = 0;       // relative line width delta-lambda/lambda
  float rel_intensity = 0;   // relative intensity of the line as the radiation gives it
  float i0 = 0;              // incident intensity, counts per cm^2 and second
};

// The primary reflection h1 in the line of one pass: Bragg angle,
// absorption, angular acceptance and Lorentz factor, extinction, calculated
// intensity, and the Ewald-sphere constants the event search and the event
// intensities share within the pass.
struct primary_pass {
  float theta1_rad = 0;   // Bragg angle of h1, radians
  float cos_2theta1 = 1;  // cos 2 theta1, for the events' polarisation
  float sin_2theta1 = 0;  // sin 2 theta1, the same
  // Absorption factor A* of the sphere for h1 (listed "absorption factor");
  // intensities are divided by it.  1 for neutrons or mu R above 31.5.
  float astar1 = 1;
  // A* of the job's mu R at any Bragg angle, for the paths of h2 and h3.
  sphere_absorption_in_theta absorption;
  float lambda_cm = 0;  // wavelength in cm, the lambda of the kinematic reflectivities lambda L x^2
  float k_lmin = 0;     // 1/lambda at the band's short end: radius of the largest Ewald sphere, 1/Angstrom
  float k_lmax = 0;     // 1/lambda at the band's long end: radius of the smallest Ewald sphere, 1/Angstrom
  float inv_lam = 0;    // 1/lambda of the line, 1/Angstrom
  float inv_lam2 = 0;   // 1/lambda^2, 1/Angstrom^2
  // Distance of the Ewald sphere's centre from the rotation axis h1,
  // cos(theta1)/lambda: the radius of the circle the centre runs on while
  // the crystal turns, 1/Angstrom.
  float rho_c = 0;
  float rho_lmin = 0;  // the same for the sphere of k_lmin, sqrt(k_lmin^2 - |h1|^2/4), 1/Angstrom
  float rho_lmax = 0;  // the same for k_lmax, 1/Angstrom; 0 for a band end beyond back-reflection
  float psi_hw = 0;    // half width in psi that mosaic spread and normal divergence add to every event, degrees
  float pol1 = 1;      // polarisation factor of h1: (1 + cos^2 2 theta1)/2 for a tube or a -1 beam, else 1
  float delta1 = 0;    // radius by which the finite mosaic block broadens the point h1, 1/Angstrom
  float lor1 = 0;      // Lorentz factor of h1 (listed "Lorentz-factor"), from the reciprocal length swept in a1 - a2
  // Angular acceptance of h1: the angle between h1 and the line from the
  // origin to the sphere's centre (pi/2 - theta1 at the Bragg angle) within
  // which h1, broadened by delta1, reflects some wavelength of the band,
  // widened on each side by half of mosaic spread plus parallel divergence.
  // Upper end (the band's short end) and lower end (its long end), radians;
  // a1 - a2 is the FWHM of the theta scan.
  float a1 = 0;
  float a2 = 0;
  // Factor, at least 1, for the paths through more than one mosaic block
  // along the beam; scales h1 and the events.
  float path_factor = 1;
  float x1 = 0;  // inverse extinction length of h1, |F1| r_e lambda / V (neutrons |F1| lambda / V), 1/cm
  // Extinction-limited path of h1 through a mosaic block, averaged over the
  // polarisation components, cm; 0 when h1 is too weak to count.
  float y_path1 = 0;
  float R1 = 0;  // kinematic reflectivity factor of h1, lambda_cm lor1 x1^2, 1/cm; 0 when h1 is too weak
  // Incident counts per second on the crystal's cross-section pi R^2 in this
  // line, times the square degrees per steradian.
  float I_scale = 0;
  float iprim = 0;              // calculated integrated intensity of h1 in this line, counts per second
  float primary_phase_rad = 0;  // phase of h1 the event phases refer to, radians
};

// Which of its two crossings of the Ewald sphere an event is, as psi grows.
// The search meets the i-o event of a lattice point first.
enum class sphere_side : int32 {
  in_out,  // "i-o": h2 passes from inside the sphere to outside, at psi = azimuth + beta
  out_in,  // "o-i": h2 passes from outside to inside, at psi = azimuth - beta
};

// The listing's label of a side.
constexpr const char* side_label(sphere_side s) { return s == sphere_side::out_in ? "o-i" : "i-o"; }

// One multiple-diffraction event of the listing: the secondary reflection
// h2 and the coupling reflection h3 = h1 - h2, the intensities of the
// event, and where it lies in the scan.  Structure-factor moduli count
// electrons (X-rays) or fm (neutrons).
struct event_record {
  miller h2;                    // secondary reflection
  float f2 = 0;                 // |F(h2)|
  float phase2_rad = 0;         // phase of F(h2), radians
  float theta2_rad = 0;         // Bragg angle of h2, radians
  miller h3;                    // coupling reflection h1 - h2
  float f3 = 0;                 // |F(h3)|
  float phase3_rad = 0;         // phase of F(h3), radians
  float theta3_rad = 0;         // Bragg angle of h3, radians
  float i_exc = 0;              // excitation ("Ikorva") times path_factor^2, integrated over psi: cps times degrees
  float i_dec = 0;              // decrease ("Iaufhe") times path_factor^2, integrated over psi: cps times degrees
  float p12 = 0;                // polarisation factor of the two-step path incident -> h2 -> h3
  float abs23 = 1;              // sqrt(A*2 A*3) of h2 and h3 (the listing shows its inverse, "abs*")
  float triplet_phase_rad = 0;  // phase of the interference term, phi2 + phi3 - phi1 ("TRPHI"), radians
  sphere_side side = sphere_side::in_out;
  float psi = 0;                // psi of the event, degrees
  float fwhm = 0;               // full width at half maximum in psi, degrees
  float beta_deg = 0;           // half-angle between the two events of the lattice point ("BETA"), degrees
  plot_event plot;              // set in the first pass
};

// The events of one pass, sorted by psi for the listing.
struct pass_events {
  int32 hmax = 0;                      // search box: |h| up to hmax,
  int32 kmax = 0;                      // |k| up to kmax
  int32 lmax = 0;                      // and |l| up to lmax
  int32 n_events = 0;                  // events in a 360 degree scan (two per lattice point)
  int32 n_inrange = 0;                 // events within 5 degrees of the scan range
  std::vector<event_record> listed;    // events above drumin, sorted by psi
};

// Everything the listing prints about one pass.
struct pass_result {
  pass_radiation radiation;
  primary_pass primary;
  pass_events events;
  float meas_iprim = 0;       // the measured I-prim's share of this line, cps
  float meas_iprim_err = 0;   // its error, cps
  float phase_shown_rad = 0;  // phase of the primary as listed, in (-pi, pi], radians
  int32 n_prager = 0;         // operative reflections by the Prager formula
};

// The calculated psi-scan profile on the grid psia + j/zsw, j = 0..nstep.
struct calculated_profile {
  std::vector<float> aint;  // cps; I-prim added and negative values cut to 0 by the statistics
  int32 n_strong = 0;       // events added to the profile
  float calc_max = 0;       // largest calculated intensity, cps
  float calc_min = 0;       // smallest, cps
  float calc_max_psi = 0;   // psi of the largest, degrees
  float calc_min_psi = 0;   // psi of the smallest, degrees
};

// The measured scan against the calculated one.
struct scan_comparison {
  bool done = false;       // a measured scan was compared
  int32 shift = 0;         // steps the measured scan is moved by to fit
  float deviation = 0;     // the same in degrees
  float meas_iprim = 0;      // the measured I-prim as the summary and the diagram show it, cps
  float meas_iprim_err = 0;  // its error, cps
};

// The whole calculation.
struct calculation_result {
  reference_direction ref;
  std::vector<pass_result> passes;
  calculated_profile profile;
  float iprim_calc = 0;  // calculated I-prim, all lines
  float theta_prim_deg = 0;  // Bragg angle of the primary, mean of the lines, degrees
  std::vector<plot_event> plot_events;  // events of the first pass for the diagram
  int32 n_range = 0;                    // first-pass events near the scan range
  scan_comparison comparison;
};

}  // namespace korva

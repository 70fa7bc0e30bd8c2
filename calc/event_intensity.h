// The geometry of one lattice point touching the Ewald sphere and the
// intensity of its two events.
#pragma once

#include <span>

#include "calc/calculation.h"

namespace korva {

// The geometry of one lattice point h2 that touches the Ewald sphere: its
// components across and along h1, the half-angle beta between its two
// events, the Bragg angles and structure factors of h2 and h3 = h1 - h2,
// and the psi of its i-o and o-i events.  Moduli count
// electrons (X-rays) or fm (neutrons).
struct event_geometry {
  float h2_perp = 0;     // distance of h2 from the rotation axis h1, 1/Angstrom
  float z_off = 0;       // height of h1/2 above h2 along h1, 1/Angstrom
  float cos_beta = 0;    // cosine of the half-angle beta
  float beta_rad = 0;    // half-angle between the two events, radians
  float beta_deg = 0;    // the same in degrees ("BETA")
  float theta2_rad = 0;  // Bragg angle of h2, radians
  float theta3_rad = 0;  // Bragg angle of h3, radians
  float sin_theta2 = 0;  // sin of the Bragg angle of h2
  float sin_theta3 = 0;  // sin of the Bragg angle of h3
  float f2 = 0;          // |F(h2)|
  float phase2_rad = 0;  // phase of F(h2), radians
  float f3 = 0;          // |F(h3)|
  float phase3_rad = 0;  // phase of F(h3), radians
  float psi_io = 0;      // psi of the i-o event (h2 leaves the sphere as psi grows), degrees
  float psi_oi = 0;      // psi of the o-i event (h2 enters it), degrees
};

// Intensity of the events of one lattice point: polarisation, widths,
// Lorentz factor, the excitation U ("Ikorva") and decrease S ("Iaufhe"),
// peak height and the phase of the interference term.
struct event_intensity {
  float p12 = 0;     // polarisation factor of the two-step path incident -> h2 -> h3
  float Pint = 0;    // polarisation factor of the interference term (0.5 for a tube)
  float w_in = 0;    // half width toward the partner event, degrees
  float w_out = 0;   // half width away from it, degrees
  float fwhm = 0;    // w_in + w_out, degrees
  float L2 = 0;      // Lorentz factor of the event
  float abs23 = 1;   // sqrt(A*2 A*3), absorption factors of h2 and h3
  float U = 0;       // excitation integrated over psi, cps times degrees
  float S = 0;       // decrease integrated over psi, cps times degrees
  float Ipk = 0;     // peak height max(U, S) path_factor^2 / fwhm, cps
  float triplet_phase_rad = 0;  // phase of the interference term, phi2 + phi3 - phi1, radians
  float iprim_red = 0;          // I-prim of the pass over path_factor, cps
};

// Intensity, widths and peak height of the events of one lattice point.
event_intensity compute_event_intensity(const calculation_input& in, const pass_radiation& rad,
                                        const primary_pass& prim, const event_geometry& g);
// The same for many lattice points at once (out[i] of *events[i]), the
// arithmetic a vector of events at a time: the same values.
void compute_event_intensities(const calculation_input& in, const pass_radiation& rad, const primary_pass& prim,
                               std::span<const event_geometry* const> events, std::span<event_intensity> out);

}  // namespace korva

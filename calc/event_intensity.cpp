// Intensity of one multiple-diffraction event: the two-step excitation
// (incident -> h2 -> h3 into the primary direction, "Ikorva") and the
// decrease of the primary by h2 and h3 ("Iaufhe"), kinematic within
// extinction-limited paths of a mosaic block.
#include <algorithm>
#include <cmath>

#include "calc/event_intensity.h"
#include "calc/polarisation.h"

namespace korva {

namespace {

// Polarisation of the paths, averaged over both incident polarisation
// states: P1 primary, P2 secondary, P3 primary then coupling.
struct event_polarisation {
  float P1 = 1, P2 = 1, P3 = 1;
};

event_polarisation polarisation_of_paths(const radiation_setting& r, const primary_pass& prim,
                                         const event_geometry& g, event_intensity& e) {
  event_polarisation p;
  e.p12 = 1;
  e.Pint = 1;
  if (r.irad >= neutron_radiation) return p;
  const scattering_frame frame = scattering_frame_of_sines(prim.cos_2theta1, prim.sin_2theta1, g.sin_theta2, g.sin_theta3);
  const polarisation_pair both = polarisation_factors_of_both_states(frame);
  const path_polarisation& o = both.perpendicular;
  const path_polarisation& q = both.parallel;
  const float pp = 1.0f + r.pol, pm = 1.0f - r.pol;
  p.P1 = (pp * o.d1 + pm * q.d1) / 2.0f;
  p.P2 = (pp * o.d2 + pm * q.d2) / 2.0f;
  p.P3 = (pp * o.d1 * o.d12 + pm * q.d1 * q.d12) / 2.0f;
  e.p12 = (pp * o.d2 * o.d21 + pm * q.d2 * q.d21) / 2.0f;
  e.Pint = r.irad == tube_radiation ? 0.5f : r.irad == synchrotron_plus ? o.cos_21_1 : q.cos_21_1;
  return p;
}

// Half-angle limits (degrees) of the event within the band of the line,
// widened by the block-size broadening delta2.
void band_limits(const calculation_input& in, const primary_pass& prim, const event_geometry& g, float delta2,
                 float& a_lo, float& a_hi) {
  const float z2 = g.z_off * g.z_off;
  const float perp = g.h2_perp;
  auto cut = [&](float R) { return R * R < z2 ? 0.0f : std::sqrt(R * R - z2); };
  auto cosine = [&](float rho, float s) {
    return std::clamp((rho * rho + perp * perp - s * s) / (2.0f * rho * perp), -1.0f, 1.0f);
  };
  auto angle = [](float c) { return std::acos(c) * rad_to_deg; };
  if (z2 > in.consts.q1 / 4.0f) {
    a_lo = angle(cosine(prim.rho_lmax, cut(prim.k_lmax - delta2)));
    a_hi = angle(cosine(prim.rho_lmin, cut(prim.k_lmin + delta2)));
  } else {
    // acosf falls as its argument rises (checked over every float of
    // [-1, 1]), so the smaller of two angles is the angle of the larger
    // cosine: one call instead of two.  A NaN first cosine gives NaN, a NaN
    // second one the first angle, as min and max of the angles do.
    const auto smaller = [&](float ca, float cb) { return angle(std::isnan(cb) ? ca : std::max(ca, cb)); };
    const auto larger = [&](float ca, float cb) { return angle(std::isnan(cb) ? ca : std::min(ca, cb)); };
    a_lo = smaller(cosine(prim.rho_lmin, cut(prim.k_lmin - delta2)), cosine(prim.rho_lmax, cut(prim.k_lmax - delta2)));
    a_hi = larger(cosine(prim.rho_lmax, cut(prim.k_lmax + delta2)), cosine(prim.rho_lmin, cut(prim.k_lmin + delta2)));
  }
}

// Widths toward and away from the partner event, FWHM, and the Lorentz
// factor from the length of reciprocal space swept across the width
// (International Tables Vol. C, ch. 6.2).
// False for a width that sweeps no reciprocal length.
bool widths(const pass_radiation& rad, const primary_pass& prim, const event_geometry& g, float a_lo, float a_hi,
            event_intensity& e) {
  const float z2 = g.z_off * g.z_off;
  const float perp = g.h2_perp;
  auto q = [&](float alpha) {
    return std::sqrt(prim.rho_c * prim.rho_c + perp * perp - 2.0f * prim.rho_c * perp * std::cos(alpha / rad_to_deg) +
                     z2);
  };
  float dq;
  if (a_lo == 0.0f) {
    e.w_in = 0;
    e.w_out = a_hi - g.beta_deg + prim.psi_hw;
    e.fwhm = 2.0f * (a_hi + prim.psi_hw);
    dq = 2.0f * std::fabs(q(a_hi) - q(0.0f));
    if (g.beta_deg == 0.0f) dq *= 0.5f;
  } else {
    e.w_in = g.beta_deg - a_lo + prim.psi_hw;
    e.w_out = a_hi - g.beta_deg + prim.psi_hw;
    e.fwhm = e.w_in + e.w_out;
    dq = std::fabs(q(g.beta_deg - e.w_in) - q(g.beta_deg + e.w_out));
  }
  const bool degenerate = !(dq > 0.0f) || !(e.fwhm > 0.0f);
  e.L2 = degenerate ? 0.0f : e.fwhm * deg_to_rad / (rad.lambda * dq);
  return !degenerate;
}

// The extinction-limited paths of the paired processes and the two
// intensities U (excitation) and S (decrease).
void intensities(const calculation_input& in, const primary_pass& prim, const event_geometry& g,
                 const event_polarisation& pol, float x2, float x3, event_intensity& e) {
  const float L = in.exp.beam.ext_path;
  const float mur = in.consts.mur;
  // Absorption in the sphere along the paths of h2 and h3.
  float A2 = 1, A3 = 1;
  if (in.exp.radiation.irad < neutron_radiation && mur < 31.5f) {
    A2 = prim.absorption(g.theta2_rad * rad_to_deg);
    A3 = prim.absorption(g.theta3_rad * rad_to_deg);
  }
  e.abs23 = std::sqrt(A3 * A2);
  const float abs13 = std::sqrt(A3 * prim.astar1);

  const float lc = prim.lambda_cm;
  const bool f2on = g.f2 > 0.001f, f3on = g.f3 > 0.001f;
  const float R2 = f2on ? lc * e.L2 * x2 * x2 : 0.0f;
  float R3a = 0, R3b = 0, y3 = 0;
  if (f3on) {
    R3a = lc * prim.lor1 * x3 * x3;
    R3b = lc * e.L2 * x3 * x3;
    y3 = 0.9f * L / std::sqrt(1.0f + (L * x3) * (L * x3));
  }
  float y12 = 0, Y = 0;
  if (in.consts.fprim > 0.001f) {
    if (f2on) {
      y12 = 0.9f * L / std::sqrt(1.0f + L * L * (prim.x1 * prim.x1 + x2 * x2));
      Y = y12;
    } else {
      Y = prim.y_path1;  // y12 only meets R2 = 0 here
    }
  } else if (f2on) {
    y12 = 0.9f * L / std::sqrt(1.0f + (L * x2) * (L * x2));
  }
  const float m_u = std::min(y3, y12), m_23 = std::min(y3, Y), m_12 = std::min(Y, y12);
  e.U = prim.I_scale * m_u * m_u * R2 * R3a * e.p12 / e.abs23;
  e.S = prim.I_scale * (m_12 * m_12 * prim.R1 * R2 * pol.P1 * pol.P2 / prim.astar1 +
                        m_23 * m_23 * prim.R1 * R3b * pol.P3 / abs13);
}

}  // namespace

event_intensity compute_event_intensity(const calculation_input& in, const pass_radiation& rad,
                                        const primary_pass& prim, const event_geometry& g) {
  event_intensity e;
  const event_polarisation pol = polarisation_of_paths(in.exp.radiation, prim, g, e);

  // Inverse extinction lengths and the broadening by the block size.
  const float L = in.exp.beam.ext_path;
  const float x2 = in.consts.relv * g.f2, x3 = in.consts.relv * g.f3;
  const float lx = L * (std::max(x2, x3) + in.cryst.mu);
  const float delta2 = 0.5f * std::sqrt(1.0f + lx * lx) / (L * angstrom_per_cm);

  float a_lo, a_hi;
  band_limits(in, prim, g, delta2, a_lo, a_hi);
  const bool measurable = widths(rad, prim, g, a_lo, a_hi, e);
  intensities(in, prim, g, pol, x2, x3, e);

  e.Ipk = measurable ? std::max(e.S, e.U) * prim.path_factor * prim.path_factor / e.fwhm : 0.0f;
  e.iprim_red = prim.iprim / prim.path_factor;
  e.triplet_phase_rad = g.phase2_rad + g.phase3_rad - prim.primary_phase_rad;
  return e;
}

}  // namespace korva

// Intensity of one multiple-diffraction event: the two-step excitation
// (incident -> h2 -> h3 into the primary direction, "Ikorva") and the
// decrease of the primary by h2 and h3 ("Iaufhe"), kinematic within
// extinction-limited paths of a mosaic block.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/branch_free.h"
#include "calc/event_intensity.h"
#include "calc/polarisation.h"

namespace korva {

namespace {

// What the intensities of a pass read, gathered once for many events.
struct pass_constants {
  std::uint32_t polarised;  // mask: X-rays, the paths' polarisation factors
  std::uint32_t tube, plus;  // masks: a tube, a synchrotron of polarisation +1
  float cos_2theta1, sin_2theta1, pp, pm;  // 1 +- the beam's polarisation
  float L, relv, mu, q1;
  float rho_lmin, rho_lmax, k_lmin, k_lmax, rho_c, psi_hw, lambda;
  bool absorbing;  // X-rays below mu R 31.5: the sphere's absorption along h2 and h3
  std::uint32_t primary_on;  // mask: F(h1) above 0.001
  float lambda_cm, lor1, x1, y_path1, I_scale, R1, astar1, path_factor, iprim, primary_phase_rad;
};

pass_constants constants_of(const calculation_input& in, const pass_radiation& rad, const primary_pass& prim) {
  const radiation_setting& r = in.exp.radiation;
  pass_constants k;
  k.polarised = mask_of(r.irad < neutron_radiation);
  k.tube = mask_of(r.irad == tube_radiation), k.plus = mask_of(r.irad == synchrotron_plus);
  k.cos_2theta1 = prim.cos_2theta1, k.sin_2theta1 = prim.sin_2theta1;
  k.pp = 1.0f + r.pol, k.pm = 1.0f - r.pol;
  k.L = in.exp.beam.ext_path, k.relv = in.consts.relv, k.mu = in.cryst.mu, k.q1 = in.consts.q1;
  k.rho_lmin = prim.rho_lmin, k.rho_lmax = prim.rho_lmax, k.k_lmin = prim.k_lmin, k.k_lmax = prim.k_lmax;
  k.rho_c = prim.rho_c, k.psi_hw = prim.psi_hw, k.lambda = rad.lambda;
  k.absorbing = r.irad < neutron_radiation && in.consts.mur < 31.5f;
  k.primary_on = mask_of(in.consts.fprim > 0.001f);
  k.lambda_cm = prim.lambda_cm, k.lor1 = prim.lor1, k.x1 = prim.x1, k.y_path1 = prim.y_path1;
  k.I_scale = prim.I_scale, k.R1 = prim.R1, k.astar1 = prim.astar1, k.path_factor = prim.path_factor;
  k.iprim = prim.iprim, k.primary_phase_rad = prim.primary_phase_rad;
  return k;
}

// The stages of one event's intensity.  Each is free of branches, so that a
// loop of them over many events is vectorised; between them come the
// scalar acos and cos, whose last bits the events' widths and the profile
// depend on.

// Polarisation of the paths, averaged over both incident polarisation
// states (P1 primary, P2 secondary, P3 primary then coupling, p12 the
// two-step path, Pint the interference term), the inverse extinction
// lengths, and the cosines of the half-angle limits of the event within
// the band of the line, widened by the block-size broadening.
struct before_acos {
  float P1, P2, P3, p12, Pint, x2, x3, cos_lo, cos_hi;
};

[[gnu::always_inline]] inline before_acos polarisation_and_band(const pass_constants& k, float sin_th2,
                                                                float sin_th3, float z_off, float perp, float f2,
                                                                float f3) {
  // Neutrons: every factor 1 (the X-ray factors are taken all the same,
  // and left).
  before_acos r;
  const scattering_frame frame = scattering_frame_of_sines(k.cos_2theta1, k.sin_2theta1, sin_th2, sin_th3);
  const polarisation_pair both = polarisation_factors_of_both_states(frame);
  const path_polarisation& o = both.perpendicular;
  const path_polarisation& q = both.parallel;
  const auto x_ray = [&](float v) { return pick(k.polarised, v, 1.0f); };
  r.P1 = x_ray((k.pp * o.d1 + k.pm * q.d1) / 2.0f);
  r.P2 = x_ray((k.pp * o.d2 + k.pm * q.d2) / 2.0f);
  r.P3 = x_ray((k.pp * o.d1 * o.d12 + k.pm * q.d1 * q.d12) / 2.0f);
  r.p12 = x_ray((k.pp * o.d2 * o.d21 + k.pm * q.d2 * q.d21) / 2.0f);
  r.Pint = x_ray(pick(k.tube, 0.5f, pick(k.plus, o.cos_21_1, q.cos_21_1)));

  // Inverse extinction lengths and the broadening by the block size.
  const float L = k.L;
  r.x2 = k.relv * f2, r.x3 = k.relv * f3;
  const float lx = L * (std::max(r.x2, r.x3) + k.mu);
  const float delta2 = 0.5f * std::sqrt(1.0f + lx * lx) / (L * angstrom_per_cm);

  // Half-angle limits from the cosines of the law of cosines in the plane
  // across h1; all four are taken, the case then chooses.
  const float z2 = z_off * z_off;
  const auto cut = [&](float R) { return pick(R * R < z2, 0.0f, std::sqrt(R * R - z2)); };
  const auto cosine = [&](float rho, float s) {
    return std::clamp((rho * rho + perp * perp - s * s) / (2.0f * rho * perp), -1.0f, 1.0f);
  };
  const float lo_min = cosine(k.rho_lmin, cut(k.k_lmin - delta2)), lo_max = cosine(k.rho_lmax, cut(k.k_lmax - delta2));
  const float hi_max = cosine(k.rho_lmax, cut(k.k_lmax + delta2)), hi_min = cosine(k.rho_lmin, cut(k.k_lmin + delta2));
  // Within reach of both spheres, the smaller of two angles is the angle of
  // the larger cosine: acosf never rises with its argument (checked over
  // every float of [-1, 1]).  A NaN first cosine gives NaN, a NaN second
  // one the first angle, as min and max of the angles do.
  const bool one_sphere = z2 > k.q1 / 4.0f;
  r.cos_lo = one_sphere ? lo_max : std::isnan(lo_max) ? lo_min : std::max(lo_min, lo_max);
  r.cos_hi = one_sphere ? hi_min : std::isnan(hi_min) ? hi_max : std::min(hi_max, hi_min);
  return r;
}

// Half widths toward (w_in) and away from (w_out) the partner event, FWHM,
// and the two azimuths whose cosines give the reciprocal length swept
// across the width.
struct widths_before_cos {
  float w_in, w_out, fwhm, alpha_1, alpha_2;
};

[[gnu::always_inline]] inline widths_before_cos widths_of(const pass_constants& k, float a_lo, float a_hi,
                                                          float beta_deg) {
  widths_before_cos w;
  const bool edge = a_lo == 0.0f;
  w.w_in = edge ? 0.0f : beta_deg - a_lo + k.psi_hw;
  w.w_out = a_hi - beta_deg + k.psi_hw;
  w.fwhm = edge ? 2.0f * (a_hi + k.psi_hw) : w.w_in + w.w_out;
  w.alpha_1 = (edge ? a_hi : beta_deg - w.w_in) / rad_to_deg;
  w.alpha_2 = (edge ? 0.0f : beta_deg + w.w_out) / rad_to_deg;
  return w;
}

// The Lorentz factor from the length of reciprocal space swept across the
// width (International Tables Vol. C, ch. 6.2): 0 for a width that sweeps
// none.
struct lorentz {
  float L2;
  std::uint32_t measurable;  // mask: a width that sweeps a length
};

[[gnu::always_inline]] inline lorentz lorentz_factor(const pass_constants& k, float a_lo, float beta_deg, float fwhm,
                                                     float z_off, float perp, float cos_1, float cos_2) {
  const float z2 = z_off * z_off;
  const auto q = [&](float c) { return std::sqrt(k.rho_c * k.rho_c + perp * perp - 2.0f * k.rho_c * perp * c + z2); };
  const float d = std::fabs(q(cos_1) - q(cos_2));
  // From the axis (a_lo 0) the width spans the event on both sides.
  const float dq = a_lo == 0.0f ? (beta_deg == 0.0f ? 2.0f * d * 0.5f : 2.0f * d) : d;
  const bool degenerate = !(dq > 0.0f) || !(fwhm > 0.0f);
  return {pick(degenerate, 0.0f, fwhm * deg_to_rad / (k.lambda * dq)), mask_of(!degenerate)};
}

// The extinction-limited paths of the paired processes, the two
// intensities U (excitation) and S (decrease), and the peak height; A2 and
// A3 the sphere's absorption along h2 and h3.
struct path_intensities {
  float abs23, U, S, Ipk;
};

[[gnu::always_inline]] inline path_intensities intensities_of(const pass_constants& k, const before_acos& b,
                                                              lorentz lf, float fwhm, float f2, float f3, float A2,
                                                              float A3) {
  const float L2 = lf.L2;
  path_intensities e;
  const float L = k.L;
  const float x2 = b.x2, x3 = b.x3;
  e.abs23 = std::sqrt(A3 * A2);
  const float abs13 = std::sqrt(A3 * k.astar1);

  const float lc = k.lambda_cm;
  const bool f2on = f2 > 0.001f, f3on = f3 > 0.001f;
  const float R2 = f2on ? lc * L2 * x2 * x2 : 0.0f;
  const float R3a = f3on ? lc * k.lor1 * x3 * x3 : 0.0f;
  const float R3b = f3on ? lc * L2 * x3 * x3 : 0.0f;
  const float y3 = pick(f3on, 0.9f * L / std::sqrt(1.0f + (L * x3) * (L * x3)), 0.0f);
  // With the primary on, the path of h2 is limited by h1 and h2 together.
  const float y12 = pick(k.primary_on, pick(f2on, 0.9f * L / std::sqrt(1.0f + L * L * (k.x1 * k.x1 + x2 * x2)), 0.0f),
                         pick(f2on, 0.9f * L / std::sqrt(1.0f + (L * x2) * (L * x2)), 0.0f));
  const float Y = pick(k.primary_on, f2on ? y12 : k.y_path1, 0.0f);  // y12 only meets R2 = 0 where h2 is off
  const float m_u = std::min(y3, y12), m_23 = std::min(y3, Y), m_12 = std::min(Y, y12);
  e.U = k.I_scale * m_u * m_u * R2 * R3a * b.p12 / e.abs23;
  e.S = k.I_scale * (m_12 * m_12 * k.R1 * R2 * b.P1 * b.P2 / k.astar1 + m_23 * m_23 * k.R1 * R3b * b.P3 / abs13);
  e.Ipk = pick(lf.measurable, std::max(e.S, e.U) * k.path_factor * k.path_factor / fwhm, 0.0f);
  return e;
}

// The sphere's absorption A* along a path at the Bragg angle theta, 1
// where it is not taken (neutrons, or mu R above the table).
float absorption_along(const pass_constants& k, const primary_pass& prim, float theta_rad) {
  return k.absorbing ? prim.absorption(theta_rad * rad_to_deg) : 1.0f;
}

event_intensity assembled(const pass_constants& k, const before_acos& b, const widths_before_cos& w, float L2,
                          const path_intensities& p, float phase2_rad, float phase3_rad) {
  event_intensity e;
  e.p12 = b.p12, e.Pint = b.Pint;
  e.w_in = w.w_in, e.w_out = w.w_out, e.fwhm = w.fwhm, e.L2 = L2;
  e.abs23 = p.abs23, e.U = p.U, e.S = p.S, e.Ipk = p.Ipk;
  e.iprim_red = k.iprim / k.path_factor;
  e.triplet_phase_rad = phase2_rad + phase3_rad - k.primary_phase_rad;
  return e;
}

}  // namespace

event_intensity compute_event_intensity(const calculation_input& in, const pass_radiation& rad,
                                        const primary_pass& prim, const event_geometry& g) {
  const pass_constants k = constants_of(in, rad, prim);
  const before_acos b = polarisation_and_band(k, g.sin_theta2, g.sin_theta3, g.z_off, g.h2_perp, g.f2, g.f3);
  const float a_lo = std::acos(b.cos_lo) * rad_to_deg, a_hi = std::acos(b.cos_hi) * rad_to_deg;
  const widths_before_cos w = widths_of(k, a_lo, a_hi, g.beta_deg);
  const lorentz lf =
      lorentz_factor(k, a_lo, g.beta_deg, w.fwhm, g.z_off, g.h2_perp, std::cos(w.alpha_1), std::cos(w.alpha_2));
  const float A2 = absorption_along(k, prim, g.theta2_rad), A3 = absorption_along(k, prim, g.theta3_rad);
  return assembled(k, b, w, lf.L2, intensities_of(k, b, lf, w.fwhm, g.f2, g.f3, A2, A3), g.phase2_rad, g.phase3_rad);
}

KORVA_VECTOR_CLONES void compute_event_intensities(const calculation_input& in, const pass_radiation& rad,
                                                   const primary_pass& prim,
                                                   std::span<const event_geometry* const> events,
                                                   std::span<event_intensity> out) {
  const pass_constants k = constants_of(in, rad, prim);
  // A block of events at a time, each quantity in an array of its own.
  constexpr std::size_t block = 64;
  struct arrays {
    // The geometry.
    float sin2[block], sin3[block], z_off[block], perp[block], f2[block], f3[block], beta[block];
    float theta2[block], theta3[block], phase2[block], phase3[block];
    // Polarisation and band.
    float P1[block], P2[block], P3[block], p12[block], Pint[block], x2[block], x3[block], cos_lo[block], cos_hi[block];
    float a_lo[block], a_hi[block];
    // Widths.
    float w_in[block], w_out[block], fwhm[block], alpha_1[block], alpha_2[block], cos_1[block], cos_2[block];
    float L2[block], A2[block], A3[block];
    std::uint32_t measurable[block];
    // Intensities.
    float abs23[block], U[block], S[block], Ipk[block];
  };
  alignas(32) arrays v;
  const auto band_of = [&](std::size_t i) {
    before_acos b;
    b.P1 = v.P1[i], b.P2 = v.P2[i], b.P3 = v.P3[i], b.p12 = v.p12[i], b.Pint = v.Pint[i];
    b.x2 = v.x2[i], b.x3 = v.x3[i], b.cos_lo = v.cos_lo[i], b.cos_hi = v.cos_hi[i];
    return b;
  };
  for (std::size_t first = 0; first < events.size(); first += block) {
    const std::size_t n = std::min(block, events.size() - first);
    for (std::size_t i = 0; i < n; ++i) {
      const event_geometry& g = *events[first + i];
      v.sin2[i] = g.sin_theta2, v.sin3[i] = g.sin_theta3, v.z_off[i] = g.z_off, v.perp[i] = g.h2_perp;
      v.f2[i] = g.f2, v.f3[i] = g.f3, v.beta[i] = g.beta_deg;
      v.theta2[i] = g.theta2_rad, v.theta3[i] = g.theta3_rad, v.phase2[i] = g.phase2_rad, v.phase3[i] = g.phase3_rad;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const before_acos b = polarisation_and_band(k, v.sin2[i], v.sin3[i], v.z_off[i], v.perp[i], v.f2[i], v.f3[i]);
      v.P1[i] = b.P1, v.P2[i] = b.P2, v.P3[i] = b.P3, v.p12[i] = b.p12, v.Pint[i] = b.Pint;
      v.x2[i] = b.x2, v.x3[i] = b.x3, v.cos_lo[i] = b.cos_lo, v.cos_hi[i] = b.cos_hi;
    }
    for (std::size_t i = 0; i < n; ++i)
      v.a_lo[i] = std::acos(v.cos_lo[i]) * rad_to_deg, v.a_hi[i] = std::acos(v.cos_hi[i]) * rad_to_deg;
    for (std::size_t i = 0; i < n; ++i) {
      const widths_before_cos w = widths_of(k, v.a_lo[i], v.a_hi[i], v.beta[i]);
      v.w_in[i] = w.w_in, v.w_out[i] = w.w_out, v.fwhm[i] = w.fwhm, v.alpha_1[i] = w.alpha_1, v.alpha_2[i] = w.alpha_2;
    }
    for (std::size_t i = 0; i < n; ++i) v.cos_1[i] = std::cos(v.alpha_1[i]), v.cos_2[i] = std::cos(v.alpha_2[i]);
    for (std::size_t i = 0; i < n; ++i) {
      const lorentz lf =
          lorentz_factor(k, v.a_lo[i], v.beta[i], v.fwhm[i], v.z_off[i], v.perp[i], v.cos_1[i], v.cos_2[i]);
      v.L2[i] = lf.L2, v.measurable[i] = lf.measurable;
    }
    if (k.absorbing && prim.absorption.row_lo) {  // the interpolation a vector at a time
      for (std::size_t i = 0; i < n; ++i) {
        v.A2[i] = prim.absorption.of_number(v.theta2[i] * rad_to_deg);
        v.A3[i] = prim.absorption.of_number(v.theta3[i] * rad_to_deg);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i)
        v.A2[i] = absorption_along(k, prim, v.theta2[i]), v.A3[i] = absorption_along(k, prim, v.theta3[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const path_intensities p = intensities_of(k, band_of(i), lorentz{v.L2[i], v.measurable[i]}, v.fwhm[i], v.f2[i],
                                                v.f3[i], v.A2[i], v.A3[i]);
      v.abs23[i] = p.abs23, v.U[i] = p.U, v.S[i] = p.S, v.Ipk[i] = p.Ipk;
    }
    for (std::size_t i = 0; i < n; ++i)
      out[first + i] = assembled(k, band_of(i), {v.w_in[i], v.w_out[i], v.fwhm[i], v.alpha_1[i], v.alpha_2[i]}, v.L2[i],
                                 {v.abs23[i], v.U[i], v.S[i], v.Ipk[i]}, v.phase2[i], v.phase3[i]);
  }
}

}  // namespace korva

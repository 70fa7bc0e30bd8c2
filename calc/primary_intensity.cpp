// Primary reflection of one wavelength pass: Bragg angle, absorption,
// angular acceptance and Lorentz factor, primary extinction in a mosaic
// block, and the calculated integrated intensity.
#include <algorithm>
#include <cmath>

#include "calc/primary_intensity.h"
#include "crystal/primary_extinction.h"
#include "crystal/sphere_absorption.h"
#include "io/job_stop.h"

namespace korva {

namespace {

float clamped_acos(float c) { return std::acos(std::clamp(c, -1.0f, 1.0f)); }

// Angular acceptance (a1, a2) of the primary within the band of the line,
// with the broadening delta1 by the finite block size, and the Lorentz
// factor from the reciprocal length swept across it (International Tables
// Vol. C, ch. 6.2).
void acceptance(const calculation_input& in, primary_pass& p) {
  const float L = in.exp.beam.ext_path;
  const float h = in.consts.inv_d1, hsq = in.consts.q1;
  const float lx = L * (p.x1 + in.cryst.mu);
  p.delta1 = 0.5f * std::sqrt(1.0f + lx * lx) / (L * angstrom_per_cm);

  const float m = (in.exp.beam.mosaic + in.exp.beam.div_par) * pi_float / 360.0f;
  const float kl = p.k_lmin, kh = p.k_lmax;
  p.a1 = clamped_acos((kl * kl + hsq - (kl + p.delta1) * (kl + p.delta1)) / (2.0f * kl * h)) + m;
  p.a2 = clamped_acos((kh * kh + hsq - (kh - p.delta1) * (kh - p.delta1)) / (2.0f * kh * h)) - m;
  const float q1 = std::sqrt(p.inv_lam2 + hsq - 2.0f * p.inv_lam * h * std::cos(p.a1));
  const float q2 = std::sqrt(p.inv_lam2 + hsq - 2.0f * p.inv_lam * h * std::cos(p.a2));
  p.lor1 = (p.a1 - p.a2) * p.inv_lam / (q1 - q2);
}

// Primary extinction, averaged over the polarisation components, as the
// extinction-limited path y L through a block.
float extinct_path(const calculation_input& in, const primary_pass& p, float cos2, float theta1_deg) {
  const radiation_setting& r = in.exp.radiation;
  const float L = in.exp.beam.ext_path;
  const float cos2sq = cos2 * cos2;
  const int ncomp = r.is_neutron() ? 1 : 2;
  const float amp[2] = {1.0f, std::fabs(cos2)};
  const float w[2] = {r.is_tube() ? r.cos2tm : (1.0f + r.pol) / 2.0f,
                      r.is_tube() ? cos2sq : (1.0f - r.pol) * cos2sq / 2.0f};
  float sum = 0;
  for (int c = 0; c < ncomp; ++c) {
    const float t = 1.0f / (amp[c] * p.x1);
    const float x = (in.exp.beam.block_r * cm_per_micrometre) / t;
    float y = primary_extinction(x, theta1_deg);
    if (y > 0.9f * t / L) y = 0.9f * t / L;
    sum += w[c] * y;
  }
  const float ybar = r.is_tube() ? sum / (cos2sq + r.cos2tm) : 2.0f * sum / ((1.0f - r.pol) * cos2sq + (1.0f + r.pol));
  return ybar * L;
}

}  // namespace

pass_radiation radiation_of_pass(const radiation_setting& r, int32 pass, float i0) {
  pass_radiation p;
  p.pass = pass;
  p.i0 = i0;
  if (pass == 1) {
    p.lambda = r.lambda, p.rel_width = r.dl1, p.rel_intensity = r.rel1;
  } else {
    p.lambda = r.lambda2, p.rel_width = r.dl2, p.rel_intensity = r.rel2;
  }
  return p;
}

primary_pass compute_primary_pass(const calculation_input& in, const pass_radiation& rad) {
  const radiation_setting& r = in.exp.radiation;
  const beam_and_sample& beam = in.exp.beam;
  const scan_constants& k = in.consts;
  primary_pass p;
  const float lam = rad.lambda;
  const float sin_th = lam * k.stl1;
  // Only the first line is checked at setup; a longer second line may
  // leave the primary without a Bragg angle.
  if (!(sin_th <= 1.0f))
    throw job_stop(R"(/,/,/," The wavelength of the second line is too large",/,)"
                   R"(" the primary reflection is outside of the Ewald-sphere !!")");
  p.theta1_rad = std::asin(sin_th);
  p.cos_2theta1 = std::cos(2.0f * p.theta1_rad);
  p.sin_2theta1 = std::sin(2.0f * p.theta1_rad);
  const float theta1_deg = p.theta1_rad * rad_to_deg;
  p.absorption = sphere_absorption_at(k.mur);
  p.astar1 = (r.irad < neutron_radiation && k.mur < 31.5f) ? p.absorption(theta1_deg) : 1.0f;

  p.k_lmin = 1.0f / (lam - lam * rad.rel_width * 0.5f);
  p.k_lmax = 1.0f / (lam + lam * rad.rel_width * 0.5f);
  p.inv_lam = 1.0f / lam;
  p.inv_lam2 = 1.0f / (lam * lam);
  const float cos2 = std::cos(2.0f * p.theta1_rad);
  const float cos2sq = cos2 * cos2;
  p.pol1 = (r.irad == tube_radiation || r.irad == synchrotron_minus) ? (1.0f + cos2sq) / 2.0f : 1.0f;

  p.x1 = k.fprim * k.relv;
  acceptance(in, p);

  const float L = beam.ext_path;
  p.lambda_cm = lam * cm_per_angstrom;
  const float lc = p.lambda_cm / L;
  // Paths through more than one block along the primary beam.
  p.path_factor = std::max(
      1.0f, lc * ((2.0f / 3.0f) * beam.radius / (beam.block_r * cm_per_micrometre)) / (beam.mosaic * deg_to_rad + lc));
  p.I_scale = rad.rel_intensity * rad.i0 * k.cross_sec * square_degrees_per_steradian;

  const bool weak = r.is_neutron() ? k.fprim <= 1.0e-4f : k.fprim <= 0.001f;
  p.y_path1 = 0;
  if (weak) {
    p.iprim = 0;
    p.R1 = 0;
  } else {
    p.y_path1 = extinct_path(in, p, cos2, theta1_deg);
    p.R1 = p.lambda_cm * p.lor1 * p.x1 * p.x1;
    p.iprim = p.path_factor * p.y_path1 * p.pol1 * p.R1 * p.I_scale / (p.astar1 * rad_to_deg);
  }

  p.psi_hw = std::asin(std::clamp(std::sin((beam.mosaic + beam.div_norm) * pi_float / 360.0f) / std::cos(p.theta1_rad),
                                  -1.0f, 1.0f)) *
             rad_to_deg;
  p.rho_c = std::cos(p.theta1_rad) / lam;
  // Radius of the Ewald cut at height |h1|/2 for each end of the band; a
  // band end beyond back-reflection no longer reaches that height.
  p.rho_lmin = std::sqrt(std::max(0.0f, p.k_lmin * p.k_lmin - k.q1 / 4.0f));
  p.rho_lmax = std::sqrt(std::max(0.0f, p.k_lmax * p.k_lmax - k.q1 / 4.0f));
  return p;
}

}  // namespace korva

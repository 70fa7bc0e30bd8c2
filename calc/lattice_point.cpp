// The geometry of one lattice point about h1: its reach, its two events,
// its Bragg angles.
#include "calc/lattice_point.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/branch_free.h"
#include "base/vector_math.h"
#include "io/job_stop.h"

namespace korva {

namespace {

// A search box beyond this many indices per axis would never end.
constexpr float max_indices_per_axis = 100000.0f;

}  // namespace

float normalised_psi(const calculation_input& in, float psi) {
  if (psi > 180.0f || psi < -180.0f) psi -= std::copysign(360.0f, psi);
  if (in.exp.radiation.irad > tube_radiation && in.exp.scan.psia >= 0.0f && psi < 0.0f) psi += 360.0f;
  return psi;
}

search_frame make_frame(const calculation_input& in, const reference_direction& ref, float lam) {
  search_frame f;
  f.metric = &in.cryst.metrics.metric;
  for (int i = 0; i < 3; ++i) f.gp[i] = in.consts.gh[i];
  f.d1 = in.consts.d1;
  const float h1len = in.consts.inv_d1;
  f.half = h1len / 2.0f;
  f.inv_lam = 1.0f / lam;
  f.inv_lam2 = f.inv_lam * f.inv_lam;
  f.limit2 = 4.0f / (lam * lam);
  // Scale of the component of h2 along c = r x h1: |r* x h1*| = |r| |h1|
  // since r is perpendicular to h1, and the index-space product carries V*.
  f.c_scale = in.cryst.metrics.rvol / (ref.len * h1len);
  return f;
}

// The geometry of h2 when it can touch the sphere during the turn; false
// when it cannot (out of reach, on the rotation axis, never crossing).
bool touches_sphere(const search_frame& f, const primary_pass& prim, candidate& c, event_geometry& ev) {
  const sphere_reach r = reach_of(f, prim.rho_c, c.fh, c.fk, c.fl);
  c.gdot = r.gdot, c.g2 = r.g2, c.perp2 = r.perp2;
  for (int i = 0; i < 3; ++i) c.gh2[i] = r.gh2[i];
  ev.h2_perp = r.h2_perp, ev.z_off = r.z_off, ev.cos_beta = r.cos_beta;
  if (!r.touches) return false;
  ev.beta_rad = std::acos(ev.cos_beta);
  return true;
}

namespace {

// The components of h2 along r and along c = r x h1, whose angle is its
// azimuth.
inline float along_reference(const reference_direction& ref, float gh0, float gh1, float gh2) {
  const float* r = ref.dir;
  return (gh0 * r[0] + gh1 * r[1] + gh2 * r[2]) / ref.len;
}
inline float across_reference(const search_frame& f, const reference_direction& ref, float fh, float fk, float fl) {
  return (fh * ref.cross[0] + fk * ref.cross[1] + fl * ref.cross[2]) * f.c_scale;
}

}  // namespace

// Azimuth of h2 about h1, counted from r toward c = r x h1.  Taken with
// atan2, it stays exact where h2 lies in line with r.
float azimuth(const search_frame& f, const reference_direction& ref, const candidate& c) {
  return std::atan2(across_reference(f, ref, c.fh, c.fk, c.fl), along_reference(ref, c.gh2[0], c.gh2[1], c.gh2[2]));
}

KORVA_VECTOR_CLONES void reach_of_row(const search_frame& f, const primary_pass& prim, const reference_direction& ref,
                                      miller h1, int32 h, int32 k, int32 l_lo, int32 n, row_reach& row) {
  // Everything the loop reads, in locals: stores to the row cannot change
  // them.
  const reciprocal_metric metric = *f.metric;
  search_frame frame = f;
  frame.metric = &metric;
  const reference_direction r_dir = ref;
  const float rho_c = prim.rho_c;
  row_reach* __restrict out = &row;
  const float fh = static_cast<float>(h), fk = static_cast<float>(k);
  const float fh3 = static_cast<float>(h1.h - h), fk3 = static_cast<float>(h1.k - k);
  for (int32 j = 0; j < n; ++j) {
    const int32 l = l_lo + j;
    const float fl = static_cast<float>(l);
    const sphere_reach r = reach_of(frame, rho_c, fh, fk, fl);
    out->gdot[j] = r.gdot, out->g2[j] = r.g2, out->perp2[j] = r.perp2;
    out->gh2_0[j] = r.gh2[0], out->gh2_1[j] = r.gh2[1], out->gh2_2[j] = r.gh2[2];
    out->h2_perp[j] = r.h2_perp, out->z_off[j] = r.z_off, out->cos_beta[j] = r.cos_beta;
    out->touches[j] = mask_of(r.touches);
    out->along_r[j] = along_reference(r_dir, r.gh2[0], r.gh2[1], r.gh2[2]);
    out->along_c[j] = across_reference(frame, r_dir, fh, fk, fl);
    out->stl2[j] = std::sqrt(metric.norm2(fh, fk, fl)) / 2.0f;
    out->stl3[j] = std::sqrt(metric.norm2(fh3, fk3, static_cast<float>(h1.l - l))) / 2.0f;
  }
}

reflection_pair_stl set_bragg_angles(const search_frame& f, float lam, miller h2, miller h3, event_geometry& ev) {
  reflection_pair_stl s;
  s.stl2 = f.metric->sin_theta_over_lambda(h2);
  s.stl3 = f.metric->sin_theta_over_lambda(h3);
  set_bragg_sines(lam, s, ev);
  return s;
}

void set_bragg_sines(float lam, reflection_pair_stl s, event_geometry& ev) {
  // At most 1 (a NaN too gives 1, as fmin would), compared inline.
  const auto at_most_one = [](float v) { return v < 1.0f ? v : 1.0f; };
  ev.sin_theta2 = at_most_one(lam * s.stl2);
  ev.sin_theta3 = at_most_one(lam * s.stl3);
  ev.beta_deg = ev.beta_rad * rad_to_deg;
}

void bragg_angles_from_sines(std::span<event_geometry* const> events, std::vector<float>& scratch) {
  scratch.resize(2 * events.size());
  for (std::size_t i = 0; i < events.size(); ++i)
    scratch[2 * i] = events[i]->sin_theta2, scratch[2 * i + 1] = events[i]->sin_theta3;
  vector_math::asin(scratch.data(), scratch.data(), scratch.size());
  for (std::size_t i = 0; i < events.size(); ++i)
    events[i]->theta2_rad = scratch[2 * i], events[i]->theta3_rad = scratch[2 * i + 1];
}

void bragg_angles_from_sines(event_geometry& ev) {
  float s[2] = {ev.sin_theta2, ev.sin_theta3};
  vector_math::asin(s, s, 2);
  ev.theta2_rad = s[0], ev.theta3_rad = s[1];
}

event_record make_record(const calculation_input& in, const primary_pass& prim, const event_geometry& ev,
                         const event_intensity& e, miller h2, sphere_side side, float psi) {
  const miller& h1 = in.consts.hkl;
  const float pf2 = prim.path_factor * prim.path_factor;
  event_record rec;
  rec.h2 = h2;
  rec.f2 = ev.f2;
  rec.phase2_rad = ev.phase2_rad;
  rec.theta2_rad = ev.theta2_rad;
  rec.h3 = miller{h1.h - h2.h, h1.k - h2.k, h1.l - h2.l};
  rec.f3 = ev.f3;
  rec.phase3_rad = ev.phase3_rad;
  rec.theta3_rad = ev.theta3_rad;
  rec.i_exc = pf2 * e.U;
  rec.i_dec = pf2 * e.S;
  rec.p12 = e.p12;
  rec.abs23 = e.abs23;
  rec.triplet_phase_rad = e.triplet_phase_rad;
  rec.side = side;
  rec.psi = psi;
  rec.fwhm = e.fwhm;
  rec.beta_deg = ev.beta_deg;
  return rec;
}

// The index box of the search: every h2 of the limiting sphere 2/lambda.
index_box search_box(const lattice_constants& cell, float lam) {
  const float span[3] = {2.0f * cell.a / lam, 2.0f * cell.b / lam, 2.0f * cell.c / lam};
  for (float v : span)
    if (!(v < max_indices_per_axis))
      throw job_stop(R"(/,/," The cell is too large for this wavelength: more than 100000 indices per axis")");
  index_box out;
  out.hmax = static_cast<int32>(span[0]);
  out.kmax = static_cast<int32>(span[1]);
  out.lmax = static_cast<int32>(span[2]);
  return out;
}

// The l of the row h, k that can lie within the sphere of radius 2/lambda
// and within reach of the Ewald sphere along h1, widened by two indices so
// that rounding never drops one: every l inside still takes the exact test.
std::pair<int32, int32> row_within_reach(const search_frame& f, int32 lmax, int32 h, int32 k) {
  double lo = -lmax, hi = lmax;
  const auto keep = [&](double a, double b) {
    lo = std::max(lo, std::min(a, b) - 2.0);
    hi = std::min(hi, std::max(a, b) + 2.0);
  };
  // Height along h1, linear in l: (gp0 h + gp1 k + gp2 l) d1.
  const double base = (double{f.gp[0]} * h + double{f.gp[1]} * k) * f.d1, slope = double{f.gp[2]} * f.d1;
  if (std::fabs(slope) > 1.0e-9)
    keep((f.half - f.inv_lam - base) / slope, (f.half + f.inv_lam - base) / slope);
  // |h2|^2 = g22 l^2 + 2 l (g02 h + g12 k) + (g00 h^2 + 2 g01 h k + g11 k^2).
  const float* g = f.metric->g;
  const double a = g[2], b = double{g[4]} * h + double{g[5]} * k,
               c = double{g[0]} * h * h + 2.0 * g[3] * h * k + double{g[1]} * k * k - f.limit2;
  if (a > 1.0e-12) {
    const double disc = b * b - a * c;
    if (disc < 0.0) return {0, -1};
    const double r = std::sqrt(disc);
    keep((-b - r) / a, (-b + r) / a);
  }
  if (lo > hi) return {0, -1};
  return {static_cast<int32>(std::floor(lo)), static_cast<int32>(std::ceil(hi))};
}

}  // namespace korva

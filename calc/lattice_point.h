// The geometry of one reciprocal-lattice point about the rotation axis h1:
// whether it touches the Ewald sphere during the turn, where (its two
// events), its Bragg angle and that of h1 - h2.  The event search and the
// psi-energy map both follow lattice points through these.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "calc/calculation.h"
#include "calc/event_intensity.h"

namespace korva {

// Constants of the search at one wavelength that do not change from point
// to point.
struct search_frame {
  const reciprocal_metric* metric = nullptr;
  float gp[3] = {};      // G* h1, 1/Angstrom^2
  float d1 = 0;          // 1/|h1|, Angstrom
  float half = 0;        // |h1|/2, the height of the sphere's centre along h1, 1/Angstrom
  float inv_lam = 0;     // 1/lambda, 1/Angstrom
  float inv_lam2 = 0;    // 1/lambda^2, 1/Angstrom^2
  float limit2 = 0;      // (2/lambda)^2: |h2|^2 of the limiting sphere, 1/Angstrom^2
  float c_scale = 0;     // turns the index-space h2 . (r x h1) into the component along r x h1, 1/Angstrom
};

// One candidate h2.
struct candidate {
  float fh = 0;          // its indices as reals
  float fk = 0;
  float fl = 0;
  float gdot = 0;        // h1 . h2, 1/Angstrom^2
  float g2 = 0;          // |h2|^2, 1/Angstrom^2
  float perp2 = 0;       // |h2 across h1|^2, 1/Angstrom^2
  float azim = 0;        // azimuth of h2 about h1 from the reference direction, radians
  float gh2[3] = {};     // G* h2, 1/Angstrom^2
};

search_frame make_frame(const calculation_input& in, const reference_direction& ref, float lam);

// psi in (-180, 180], or in [0, 360) for a synchrotron or neutron scan
// that starts at 0 or above.
float normalised_psi(const calculation_input& in, float psi);

// The candidates of one row of the index box, h and k fixed and l from
// l_lo, n of them at once (at most row_block): reach_of of each, the
// components of G* h2 along the reference direction and across it (the
// arguments of its azimuth), and sin(theta)/lambda of h2 and of
// h3 = h1 - h2.
inline constexpr int32 row_block = 64;
struct row_reach {
  float gdot[row_block], g2[row_block], perp2[row_block], gh2_0[row_block], gh2_1[row_block], gh2_2[row_block];
  float h2_perp[row_block], z_off[row_block], cos_beta[row_block];
  float along_r[row_block], along_c[row_block], stl2[row_block], stl3[row_block];
  std::uint32_t touches[row_block];
};
void reach_of_row(const search_frame& f, const primary_pass& prim, const reference_direction& ref, miller h1,
                  int32 h, int32 k, int32 l_lo, int32 n, row_reach& out);

// The geometry of h2 when it can touch the sphere during the turn; false
// when it cannot (out of reach, on the rotation axis, never crossing).
bool touches_sphere(const search_frame& f, const primary_pass& prim, candidate& c, event_geometry& ev);

// What touches_sphere finds before beta itself: whether h2 touches, its
// components along and across h1 and the cosine of beta (rho_c the
// primary's radius of the circle of sphere centres).  Without
// branches, so that a loop over a row's candidates is vectorised.
struct sphere_reach {
  float gdot, g2, perp2, gh2[3], h2_perp, z_off, cos_beta;
  bool touches;
};
inline sphere_reach reach_of(const search_frame& f, float rho_c, float fh, float fk, float fl) {
  sphere_reach r;
  // Height of h2 along h1: it must lie within reach of the sphere.
  r.gdot = f.gp[0] * fh + f.gp[1] * fk + f.gp[2] * fl;
  const float h2_par = r.gdot * f.d1;
  const bool within = !(h2_par < f.half - f.inv_lam) & !(h2_par > f.half + f.inv_lam);
  const auto gh2 = f.metric->times(fh, fk, fl);
  r.gh2[0] = gh2[0], r.gh2[1] = gh2[1], r.gh2[2] = gh2[2];
  r.g2 = fh * gh2[0] + fk * gh2[1] + fl * gh2[2];
  r.perp2 = r.g2 - h2_par * h2_par;
  r.h2_perp = std::sqrt(r.perp2);
  r.z_off = f.half - h2_par;
  const float s2 = f.inv_lam2 - r.z_off * r.z_off;
  r.cos_beta = (rho_c * rho_c + r.perp2 - s2) / (2.0f * rho_c * r.h2_perp);
  // Beyond the limiting sphere, on the rotation axis, or never crossing.
  r.touches = within & !(r.g2 > f.limit2) & !(r.perp2 < 1.0e-6f) & (std::fabs(r.cos_beta) <= 1.0f);
  return r;
}

// Azimuth of h2 about h1, counted from r toward c = r x h1 (after
// touches_sphere has set G* h2).
float azimuth(const search_frame& f, const reference_direction& ref, const candidate& c);

// sin(theta)/lambda of h2 and of h3 = h1 - h2.
struct reflection_pair_stl {
  float stl2 = 0;
  float stl3 = 0;
};

// The sines of the Bragg angles of h2 and h3 (and BETA in degrees) into
// ev; the s of both.  The angles themselves follow, for many events at
// once, from bragg_angles_from_sines.
reflection_pair_stl set_bragg_angles(const search_frame& f, float lam, miller h2, miller h3, event_geometry& ev);
// The same from the s of both, found before.
void set_bragg_sines(float lam, reflection_pair_stl s, event_geometry& ev);

// theta2 and theta3 of each event from their sines, a vector at a time
// (within a few units in the last place: they serve the absorption factors
// and the listing's THETA).  scratch is working space.
void bragg_angles_from_sines(std::span<event_geometry* const> events, std::vector<float>& scratch);
void bragg_angles_from_sines(event_geometry& ev);

// The listing's record of one event of h2.
event_record make_record(const calculation_input& in, const primary_pass& prim, const event_geometry& ev,
                         const event_intensity& e, miller h2, sphere_side side, float psi);

// The l of the row h, k that can lie within the sphere of radius 2/lambda
// and within reach of the Ewald sphere along h1, widened by two indices so
// that rounding never drops one; empty (first > second) when none.
std::pair<int32, int32> row_within_reach(const search_frame& f, int32 lmax, int32 h, int32 k);

// The index box of every h2 of the limiting sphere 2/lambda: |h| <= hmax,
// |k| <= kmax, |l| <= lmax.  Throws job_stop beyond 100000 per axis.
struct index_box {
  int32 hmax = 0, kmax = 0, lmax = 0;
};
index_box search_box(const lattice_constants& cell, float lam);

}  // namespace korva

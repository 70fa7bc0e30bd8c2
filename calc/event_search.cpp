// Event search: every reciprocal-lattice point that touches the Ewald
// sphere while the crystal turns about h1 gives two events, where it enters
// and where it leaves the sphere.
#include <cmath>

#include "calc/calculation.h"
#include "calc/psi_offset.h"
#include "io/format.h"
#include "io/job_stop.h"

namespace korva {

namespace {

// A search box beyond this many indices per axis would never end.
constexpr float max_indices_per_axis = 100000.0f;

// Constants of the search that do not change from point to point.
struct search_frame {
  const reciprocal_metric* metric = nullptr;
  float gp[3] = {};  // G* h1
  float d1 = 0, half = 0, inv_lam = 0, inv_lam2 = 0, limit2 = 0, rho_c = 0;
  float c_scale = 0;
};

// One candidate h2: its covector G* h2, |h2|^2, h1.h2 and |h2 across h1|^2.
struct candidate {
  float fh = 0, fk = 0, fl = 0;
  float gdot = 0, g2 = 0, perp2 = 0, azim = 0;
  float gh2[3] = {};
};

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
  // Height of h2 along h1: it must lie within reach of the sphere.
  c.gdot = f.gp[0] * c.fh + f.gp[1] * c.fk + f.gp[2] * c.fl;
  const float h2_par = c.gdot * f.d1;
  if (h2_par < f.half - f.inv_lam || h2_par > f.half + f.inv_lam) return false;
  const auto gh2 = f.metric->times(c.fh, c.fk, c.fl);
  for (int i = 0; i < 3; ++i) c.gh2[i] = gh2[i];
  c.g2 = c.fh * gh2[0] + c.fk * gh2[1] + c.fl * gh2[2];
  if (c.g2 > f.limit2) return false;
  c.perp2 = c.g2 - h2_par * h2_par;
  if (c.perp2 < 1.0e-6f) return false;  // on the rotation axis

  ev.h2_perp = std::sqrt(c.perp2);
  ev.z_off = f.half - h2_par;
  const float s2 = f.inv_lam2 - ev.z_off * ev.z_off;
  ev.cos_beta = (prim.rho_c * prim.rho_c + c.perp2 - s2) / (2.0f * prim.rho_c * ev.h2_perp);
  if (!(std::fabs(ev.cos_beta) <= 1.0f)) return false;  // never touches the sphere
  ev.beta = std::acos(ev.cos_beta);
  return true;
}

// Azimuth of h2 about h1, counted from r toward c = r x h1.  Taken with
// atan2, it stays exact where h2 lies in line with r.
float azimuth(const search_frame& f, const reference_direction& ref, const candidate& c) {
  const float* r = ref.dir;
  const float along_r = (c.gh2[0] * r[0] + c.gh2[1] * r[1] + c.gh2[2] * r[2]) / ref.len;
  const float along_c = (c.fh * ref.cross[0] + c.fk * ref.cross[1] + c.fl * ref.cross[2]) * f.c_scale;
  return std::atan2(along_c, along_r);
}

// Bragg angles and structure factors of h2 and h3 = h1 - h2.
void reflections(const calculation_input& in, const search_frame& f, float lam, const candidate& c, miller h2,
                 event_geometry& ev, structure_factor_workspace& sf, std::ostream& listing) {
  const miller& h1 = in.consts.hkl;
  const miller h3{h1.h - h2.h, h1.k - h2.k, h1.l - h2.l};
  const float g3 = f.metric->norm2(static_cast<float>(h3.h), static_cast<float>(h3.k), static_cast<float>(h3.l));
  const float stl2 = std::sqrt(c.g2) / 2.0f;
  const float stl3 = std::sqrt(g3) / 2.0f;
  ev.th2 = std::asin(std::fmin(lam * stl2, 1.0f));
  ev.th3 = std::asin(std::fmin(lam * stl3, 1.0f));
  ev.BETA = ev.beta * rad_to_deg;
  const bool neutrons = in.exp.radiation.is_neutron();
  const structure_factor_value f2 = neutrons ? neutron_structure_factor(in.cryst, h2, sf, listing)
                                             : xray_structure_factor(in.cryst, h2, stl2, sf, listing);
  const structure_factor_value f3 = neutrons ? neutron_structure_factor(in.cryst, h3, sf, listing)
                                             : xray_structure_factor(in.cryst, h3, stl3, sf, listing);
  ev.f2 = f2.modulus, ev.ph2 = f2.phase;
  ev.f3 = f3.modulus, ev.ph3 = f3.phase;
}

event_record make_record(const calculation_input& in, const primary_pass& prim, const event_geometry& ev,
                         const event_intensity& e, miller h2, int side, float psi) {
  const miller& h1 = in.consts.hkl;
  const float pf2 = prim.path_factor * prim.path_factor;
  event_record rec{};
  rec.trphi = e.trphi;
  rec.h2 = static_cast<float>(h2.h);
  rec.k2 = static_cast<float>(h2.k);
  rec.l2 = static_cast<float>(h2.l);
  rec.f2 = ev.f2;
  rec.th2 = ev.th2;
  rec.h3 = static_cast<float>(h1.h - h2.h);
  rec.k3 = static_cast<float>(h1.k - h2.k);
  rec.l3 = static_cast<float>(h1.l - h2.l);
  rec.f3 = ev.f3;
  rec.th3 = ev.th3;
  rec.i_exc = pf2 * e.U;
  rec.i_dec = pf2 * e.S;
  rec.p12 = e.p12;
  rec.abs23 = e.abs23;
  rec.side = static_cast<float>(side + 1);
  rec.fwhm = e.fwhm;
  rec.ev_beta = ev.BETA;
  rec.psi = psi;
  rec.ph2 = ev.ph2;
  rec.ph3 = ev.ph3;
  return rec;
}

// Keeps both events of a lattice point when they lie near the scan and
// are strong enough.
void store_events(const calculation_input& in, const primary_pass& prim, const event_geometry& ev,
                  const event_intensity& e, const candidate& c, miller h2, pass_events& out) {
  const scan_settings& scan = in.exp.scan;
  const float style = ev.f2 < 0.001f ? 2.0f : ev.f3 < 0.001f ? 3.0f : 0.0f;
  const float psis[2] = {ev.psi_io, ev.psi_oi};
  for (int side = 0; side < 2; ++side) {
    const float psi = psis[side];
    if (!(psi + 5.0f > scan.psia && psi - 5.0f < scan.psie)) continue;
    ++out.n_inrange;
    if (!(scan.drumin > 0.0f && std::fabs(e.Ipk) >= scan.drumin)) continue;
    if (static_cast<int32>(out.listed.size()) >= max_events)
      throw job_stop(R"(" the number of output lines is to large",/," please increase drumin on the seventh input line")");
    event_record rec = make_record(in, prim, ev, e, h2, side, psi);
    rec.plot = {c.azim, c.g2, in.consts.q1, c.gdot, c.perp2, style};
    out.listed.push_back(rec);
  }
}

// Bubble sort by psi; equal psi keep their order.
void sort_by_psi(std::vector<event_record>& tab) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (std::size_t i = 0; i + 1 < tab.size(); ++i)
      if (tab[i].psi > tab[i + 1].psi) {
        std::swap(tab[i], tab[i + 1]);
        swapped = true;
      }
  }
}

// The index box of the search: every h2 of the limiting sphere 2/lambda.
void search_box(const calculation_input& in, float lam, pass_events& out) {
  const lattice_constants& cell = in.cryst.cell;
  const float span[3] = {2.0f * cell.a / lam, 2.0f * cell.b / lam, 2.0f * cell.c / lam};
  for (float v : span)
    if (!(v < max_indices_per_axis))
      throw job_stop(R"(/,/," The cell is too large for this wavelength: more than 100000 indices per axis")");
  out.hmax = static_cast<int32>(span[0]);
  out.kmax = static_cast<int32>(span[1]);
  out.lmax = static_cast<int32>(span[2]);
}

}  // namespace

pass_events search_events(const calculation_input& in, const reference_direction& ref, const pass_radiation& rad,
                          const primary_pass& prim, calculated_profile& profile, structure_factor_workspace& sf,
                          std::ostream& listing) {
  const float lam = rad.lambda;
  pass_events out;
  search_box(in, lam, out);
  io::write(listing, "/,/");
  const search_frame f = make_frame(in, ref, lam);
  int32 points = 0;

  for (int32 h2 = -out.hmax; h2 <= out.hmax; ++h2)
    for (int32 k2 = -out.kmax; k2 <= out.kmax; ++k2)
      for (int32 l2 = -out.lmax; l2 <= out.lmax; ++l2) {
        if (h2 == 0 && k2 == 0 && l2 == 0) continue;
        candidate c;
        c.fh = static_cast<float>(h2), c.fk = static_cast<float>(k2), c.fl = static_cast<float>(l2);
        event_geometry ev;
        if (!touches_sphere(f, prim, c, ev)) continue;
        c.azim = azimuth(f, ref, c);
        ev.psi_io = normalised_psi(in, (c.azim + ev.beta) * rad_to_deg + ref.psi_offset);
        ev.psi_oi = normalised_psi(in, (c.azim - ev.beta) * rad_to_deg + ref.psi_offset);
        ++points;

        const miller hkl2{h2, k2, l2};
        reflections(in, f, lam, c, hkl2, ev, sf, listing);
        const event_intensity e = compute_event_intensity(in, rad, prim, ev);
        store_events(in, prim, ev, e, c, hkl2, out);
        add_to_profile(profile, in, rad, prim, ev, e);
      }
  out.n_events = 2 * points;
  if (in.exp.scan.drumin > 0.0f) sort_by_psi(out.listed);
  return out;
}

reference_direction find_reference_direction(const calculation_input& in) {
  reference_direction ref;
  // Perpendicular to h1 in the reciprocal metric.
  const float* gh = in.consts.gh;
  float* r = ref.dir;
  if (std::fabs(gh[0]) > 1.0e-5f) {
    r[0] = -gh[1] / gh[0], r[1] = 1.0f, r[2] = 0.0f;
  } else if (std::fabs(gh[1]) > 1.0e-5f) {
    r[0] = 1.0f, r[1] = -gh[0] / gh[1], r[2] = 0.0f;
  } else {
    r[0] = 1.0f, r[1] = 0.0f, r[2] = -gh[0] / gh[2];
  }
  ref.len = std::sqrt(in.cryst.metrics.metric.norm2(r[0], r[1], r[2]));
  const miller& hkl = in.consts.hkl;
  const float h[3] = {static_cast<float>(hkl.h), static_cast<float>(hkl.k), static_cast<float>(hkl.l)};
  ref.cross[0] = h[2] * r[1] - h[1] * r[2];
  ref.cross[1] = h[0] * r[2] - h[2] * r[0];
  ref.cross[2] = h[1] * r[0] - h[0] * r[1];
  if (in.exp.orientation.given) ref.psi_offset = psi_offset(in.exp.orientation.ub, hkl, r[0], r[1], r[2]);
  return ref;
}

}  // namespace korva

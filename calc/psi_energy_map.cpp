// The psi-energy map: lattice points found once at the shortest wavelength,
// their structure factors split by type once, then every point followed
// through the energies with the event search's own geometry and
// intensities.
#include "calc/psi_energy_map.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <sstream>

#include "calc/event_intensity.h"
#include "calc/lattice_point.h"
#include "calc/primary_intensity.h"
#include "calc/reference_direction.h"
#include "crystal/form_factors.h"
#include "crystal/structure_factor.h"

namespace korva {

namespace {

// What the map reads at one energy of the grid.
struct energy_frame {
  const energy_job* job = nullptr;
  calculation_input in;
  pass_radiation rad{};
  primary_pass prim{};
  search_frame frame{};
  std::vector<float> f_prime{}, f_double_prime{};  // per type
};

// A lattice point that may touch the sphere somewhere in the range, with
// its reflections' entries in the table of type sums.
struct followed_point {
  miller h2;
  float azim = 0;  // azimuth about h1, radians (the same at every wavelength)
  int32 sums2 = 0, sums3 = 0;
};

// Type sums of every reflection met as h2 or h1 - h2, with the form
// factors of the types at its s.
struct type_sum_table {
  int32 types = 0;
  bool neutrons = false;
  std::vector<miller> reflections;          // sorted
  std::vector<std::complex<float>> sums;    // types per reflection
  std::vector<float> f0;                    // types per reflection (X-rays)
  std::vector<unsigned char> beyond;        // X-rays: s above 6, F = 0

  int32 index_of(miller m) const {
    const auto it = std::lower_bound(reflections.begin(), reflections.end(), m, before);
    return static_cast<int32>(it - reflections.begin());
  }
  static bool before(const miller& a, const miller& b) {
    if (a.h != b.h) return a.h < b.h;
    if (a.k != b.k) return a.k < b.k;
    return a.l < b.l;
  }
  structure_factor_value value(int32 r, const energy_frame& e) const {
    const std::size_t at = static_cast<std::size_t>(r) * types;
    const std::span<const std::complex<float>> s(sums.data() + at, types);
    if (neutrons) return structure_factor_of_types(s, {}, e.f_prime, e.f_double_prime);
    if (beyond[r]) return {};
    return structure_factor_of_types(s, std::span<const float>(f0.data() + at, types), e.f_prime, e.f_double_prime);
  }
};

struct map_run {
  const map_options& opt;
  const energy_job_maker& make;
  mutable worker_pool pool;
  std::vector<energy_job> jobs{};
  std::vector<energy_frame> frames{};
  reference_direction ref{};
  std::vector<followed_point> points{};
  type_sum_table table{};
  std::vector<float> threshold{};  // per energy
};

energy_frame frame_of(const energy_job& j, const reference_direction& ref) {
  energy_frame e{.job = &j, .in = {j.cryst, j.exp, j.consts, j.i0}};
  e.rad = radiation_of_pass(j.exp.radiation, 1, j.i0);
  e.prim = compute_primary_pass(e.in, e.rad);
  e.frame = make_frame(e.in, ref, e.rad.lambda);
  for (const chemical_type& t : j.cryst.types) {
    e.f_prime.push_back(t.f_prime);
    e.f_double_prime.push_back(j.exp.radiation.is_neutron() ? 0.0f : t.f_double_prime);
  }
  return e;
}

// Every h2 that touches the sphere at some energy of the grid lies within
// the limiting sphere and the reach along h1 of the shortest wavelength;
// the bounds are widened a little so that rounding drops none, and each
// energy then takes the exact test.
void find_points(map_run& run, const energy_frame& shortest) {
  const search_frame& f = shortest.frame;
  const index_box box = search_box(shortest.job->cryst.cell, shortest.rad.lambda);
  const float widen = 1.0001f;
  const float reach = f.inv_lam * widen, limit2 = f.limit2 * widen * widen;
  const int32 planes = 2 * box.hmax + 1;
  std::vector<std::vector<followed_point>> found(static_cast<std::size_t>(planes));
  run.pool.run(planes, [&](int task, int) {
    const int32 h = -box.hmax + task;
    auto& out = found[static_cast<std::size_t>(task)];
    for (int32 k = -box.kmax; k <= box.kmax; ++k) {
      const auto [lo, hi] = row_within_reach(f, box.lmax + 1, h, k);
      for (int32 l = lo; l <= hi; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        candidate c;
        c.fh = static_cast<float>(h), c.fk = static_cast<float>(k), c.fl = static_cast<float>(l);
        c.gdot = f.gp[0] * c.fh + f.gp[1] * c.fk + f.gp[2] * c.fl;
        const float h2_par = c.gdot * f.d1;
        if (h2_par < f.half - reach || h2_par > f.half + reach) continue;
        const auto gh2 = f.metric->times(c.fh, c.fk, c.fl);
        for (int i = 0; i < 3; ++i) c.gh2[i] = gh2[i];
        c.g2 = c.fh * gh2[0] + c.fk * gh2[1] + c.fl * gh2[2];
        if (c.g2 > limit2) continue;
        if (c.g2 - h2_par * h2_par < 1.0e-6f) continue;  // on the rotation axis at every energy
        out.push_back({miller{h, k, l}, azimuth(f, run.ref, c)});
      }
    }
  });
  for (auto& plane : found) run.points.insert(run.points.end(), plane.begin(), plane.end());
}

void fill_type_sums(map_run& run, const energy_job& any) {
  type_sum_table& t = run.table;
  const crystal& cryst = any.cryst;
  const miller h1 = any.consts.hkl;
  t.types = static_cast<int32>(cryst.types.size());
  t.neutrons = any.exp.radiation.is_neutron();
  for (const followed_point& p : run.points) {
    t.reflections.push_back(p.h2);
    t.reflections.push_back(miller{h1.h - p.h2.h, h1.k - p.h2.k, h1.l - p.h2.l});
  }
  std::sort(t.reflections.begin(), t.reflections.end(), type_sum_table::before);
  t.reflections.erase(std::unique(t.reflections.begin(), t.reflections.end()), t.reflections.end());
  for (followed_point& p : run.points) {
    p.sums2 = t.index_of(p.h2);
    p.sums3 = t.index_of(miller{h1.h - p.h2.h, h1.k - p.h2.k, h1.l - p.h2.l});
  }
  const std::size_t n = t.reflections.size(), nt = static_cast<std::size_t>(t.types);
  t.sums.assign(n * nt, {});
  t.f0.assign(t.neutrons ? 0 : n * nt, 0.0f);
  t.beyond.assign(n, 0);
  const int tasks = static_cast<int>(std::min<std::size_t>(n, 256));
  std::vector<structure_factor_workspace> ws(static_cast<std::size_t>(run.pool.size()));
  for (structure_factor_workspace& w : ws) prepare_structure_factors(cryst, w);
  run.pool.run(tasks, [&](int task, int worker) {
    std::ostringstream warnings;  // the map has no listing: warnings of a displacement go unsaid
    const std::size_t first = n * task / tasks, last = n * (task + 1) / tasks;
    // The sums a batch of reflections at a time.
    constexpr std::size_t batch = 256;
    for (std::size_t r = first; r < last; r += batch) {
      const std::size_t count = std::min(batch, last - r);
      structure_factor_type_sums_batch(cryst, std::span<const miller>(t.reflections.data() + r, count),
                                       ws[static_cast<std::size_t>(worker)], warnings,
                                       std::span<std::complex<float>>(t.sums.data() + r * nt, count * nt));
      warnings.str("");
    }
    if (t.neutrons) return;
    for (std::size_t r = first; r < last; ++r) {
      const float s = cryst.metrics.metric.sin_theta_over_lambda(t.reflections[r]);
      if (s > 6.0f) t.beyond[r] = 1;
      for (std::size_t p = 0; p < nt; ++p) t.f0[r * nt + p] = form_factor_f0(cryst.types[p].coef, s);
    }
  });
}

// One lattice point at one energy: its events when it touches the sphere.
struct point_at_energy {
  bool touches = false;
  event_geometry ev;
  candidate c;
};

point_at_energy geometry_at(const energy_frame& e, const search_frame& frame, const primary_pass& prim,
                            const reference_direction& ref, const followed_point& p) {
  point_at_energy r;
  r.c.fh = static_cast<float>(p.h2.h), r.c.fk = static_cast<float>(p.h2.k), r.c.fl = static_cast<float>(p.h2.l);
  if (!touches_sphere(frame, prim, r.c, r.ev)) return r;
  r.touches = true;
  r.c.azim = p.azim;
  r.ev.psi_io = normalised_psi(e.in, (p.azim + r.ev.beta_rad) * rad_to_deg + ref.psi_offset);
  r.ev.psi_oi = normalised_psi(e.in, (p.azim - r.ev.beta_rad) * rad_to_deg + ref.psi_offset);
  return r;
}

bool near_range(const scan_settings& scan, float psi) { return psi + 5.0f > scan.psia && psi - 5.0f < scan.psie; }
// Near a part of the turn an event shows a turn either way too: psi in
// [0, 360) puts an event just below a start at 0 near 360, and psi in
// (-180, 180] one just below -180 near 180.  A full turn folds them itself.
constexpr float turns[3] = {0.0f, -360.0f, 360.0f};
int32 turns_to_try(const scan_settings& scan) { return scan.psie - scan.psia >= 360.0f ? 1 : 3; }
bool near_range_any_turn(const scan_settings& scan, float psi) {
  for (int32 t = 0; t < turns_to_try(scan); ++t)
    if (near_range(scan, psi + turns[t])) return true;
  return false;
}
bool in_range(const scan_settings& scan, float psi) { return scan.psia <= psi && psi <= scan.psie; }

// Structure factors and intensity of a touching point, as the search has them.
event_intensity intensity_at(const map_run& run, const energy_frame& e, const followed_point& p,
                             point_at_energy& g) {
  const miller h1 = e.job->consts.hkl;
  set_bragg_angles(e.frame, e.rad.lambda, p.h2, miller{h1.h - p.h2.h, h1.k - p.h2.k, h1.l - p.h2.l}, g.ev);
  bragg_angles_from_sines(g.ev);
  const structure_factor_value f2 = run.table.value(p.sums2, e), f3 = run.table.value(p.sums3, e);
  g.ev.f2 = f2.modulus, g.ev.phase2_rad = f2.phase;
  g.ev.f3 = f3.modulus, g.ev.phase3_rad = f3.phase;
  return compute_event_intensity(e.in, e.rad, e.prim, g.ev);
}

event_record record_of(const energy_frame& e, const followed_point& p, const point_at_energy& g,
                       const event_intensity& ei, sphere_side side) {
  const float psi = side == sphere_side::in_out ? g.ev.psi_io : g.ev.psi_oi;
  event_record rec = make_record(e.in, e.prim, g.ev, ei, p.h2, side, psi);
  const strip_style style = g.ev.f2 < 0.001f   ? strip_style::h2_extinct
                            : g.ev.f3 < 0.001f ? strip_style::h3_extinct
                                               : strip_style::both_allowed;
  rec.plot = {p.azim, g.c.g2, e.job->consts.q1, g.c.gdot, g.c.perp2, style};
  return rec;
}

// The strongest event within the scan range at each energy, for a
// relative threshold.
void strongest_per_energy(map_run& run, std::vector<float>& strongest) {
  const std::size_t ne = run.frames.size();
  const int tasks = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(run.points.size(), 1), 512));
  std::vector<std::vector<float>> part(static_cast<std::size_t>(tasks), std::vector<float>(ne, 0.0f));
  run.pool.run(tasks, [&](int task, int) {
    const std::size_t n = run.points.size();
    for (std::size_t i = n * task / tasks; i < n * (task + 1) / tasks; ++i)
      for (std::size_t k = 0; k < ne; ++k) {
        const energy_frame& e = run.frames[k];
        point_at_energy g = geometry_at(e, e.frame, e.prim, run.ref, run.points[i]);
        if (!g.touches) continue;
        const scan_settings& scan = e.job->exp.scan;
        if (!in_range(scan, g.ev.psi_io) && !in_range(scan, g.ev.psi_oi)) continue;
        const float peak = std::fabs(intensity_at(run, e, run.points[i], g).Ipk);
        part[static_cast<std::size_t>(task)][k] = std::max(part[static_cast<std::size_t>(task)][k], peak);
      }
  });
  strongest.assign(ne, 0.0f);
  for (const auto& p : part)
    for (std::size_t k = 0; k < ne; ++k) strongest[k] = std::max(strongest[k], p[k]);
}

// psi - at_psi folded into (-180, 180].
float offset_from(float psi, float at_psi) {
  float d = std::fmod(psi - at_psi, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  if (d <= -180.0f) d += 360.0f;
  return d;
}

// An event of a lattice point that passes through at_psi between two grid
// energies (or at the first of them).
struct crossing {
  int32 point = 0;
  sphere_side side = sphere_side::in_out;
  int32 lo = 0, hi = 0;  // the grid energies around it
};

// What one stretch of lattice points gave.
struct stretch_result {
  std::vector<map_event> events;
  std::vector<std::pair<int32, std::pair<float, float>>> occupied;  // energy, psi +- FWHM
  std::vector<crossing> crossings;
  std::int64_t touching = 0;
};

void follow_points(const map_run& run, std::size_t first, std::size_t last, stretch_result& out) {
  const std::size_t ne = run.frames.size();
  const sphere_side sides[2] = {sphere_side::in_out, sphere_side::out_in};
  // Offset from at_psi of each side at the energy before, NaN when absent.
  const float absent = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = first; i < last; ++i) {
    const followed_point& p = run.points[i];
    float before[2] = {absent, absent};
    for (std::size_t k = 0; k < ne; ++k) {
      const energy_frame& e = run.frames[k];
      point_at_energy g = geometry_at(e, e.frame, e.prim, run.ref, p);
      if (!g.touches) {
        before[0] = before[1] = absent;
        continue;
      }
      ++out.touching;
      const float psi[2] = {g.ev.psi_io, g.ev.psi_oi};
      if (run.opt.glitches)
        for (int s = 0; s < 2; ++s) {
          const float d = offset_from(psi[s], run.opt.at_psi_deg);
          const bool crossed = d == 0.0f || (k > 0 && std::fabs(before[s]) < 90.0f && std::fabs(d) < 90.0f &&
                                             ((before[s] < 0.0f && d > 0.0f) || (before[s] > 0.0f && d < 0.0f)));
          if (crossed)
            out.crossings.push_back({static_cast<int32>(i), sides[s], static_cast<int32>(d == 0.0f ? k : k - 1),
                                     static_cast<int32>(k)});
          before[s] = d;
        }
      const scan_settings& scan = e.job->exp.scan;
      if (!near_range_any_turn(scan, psi[0]) && !near_range_any_turn(scan, psi[1])) continue;
      const event_intensity ei = intensity_at(run, e, p, g);
      const float peak = std::fabs(ei.Ipk);
      if (!(peak >= run.threshold[k])) continue;
      for (int s = 0; s < 2; ++s) {
        if (run.opt.windows)
          for (int32 t = 0; t < turns_to_try(scan); ++t) {
            const float at = psi[s] + turns[t];
            if (near_range(scan, at)) out.occupied.push_back({static_cast<int32>(k), {at - ei.fwhm, at + ei.fwhm}});
          }
        if (!in_range(scan, psi[s])) continue;
        out.events.push_back({static_cast<int32>(k), static_cast<int32>(2 * i + s), peak,
                              record_of(e, p, g, ei, sides[s])});
      }
    }
  }
}

// The energy between two grid energies at which the event lies at at_psi,
// by bisection on the event's own geometry.
double locate_crossing(const map_run& run, const crossing& x) {
  const double e_lo = run.jobs[static_cast<std::size_t>(x.lo)].energy_kev;
  const double e_hi = run.jobs[static_cast<std::size_t>(x.hi)].energy_kev;
  if (x.lo == x.hi) return e_lo;
  const energy_frame& base = run.frames[static_cast<std::size_t>(x.lo)];
  const followed_point& p = run.points[static_cast<std::size_t>(x.point)];
  const auto offset_at = [&](double energy, bool& touches) {
    pass_radiation rad = base.rad;
    rad.lambda = static_cast<float>(hc_kev_angstrom / energy);
    const primary_pass prim = compute_primary_pass(base.in, rad);
    const search_frame frame = make_frame(base.in, run.ref, rad.lambda);
    const point_at_energy g = geometry_at(base, frame, prim, run.ref, p);
    touches = g.touches;
    return offset_from(x.side == sphere_side::in_out ? g.ev.psi_io : g.ev.psi_oi, run.opt.at_psi_deg);
  };
  bool touches = true;
  double a = e_lo, b = e_hi;
  const float d_lo = offset_at(a, touches);
  const double tolerance = 1.0e-5 * std::fabs(e_hi - e_lo);
  for (int n = 0; n < 60 && std::fabs(b - a) > tolerance; ++n) {
    const double m = 0.5 * (a + b);
    const float d = offset_at(m, touches);
    if (!touches) break;
    if (d == 0.0f) return m;
    ((d < 0.0f) == (d_lo < 0.0f) ? a : b) = m;
  }
  return 0.5 * (a + b);
}

// Each crossing put into a job at its energy: the event there, kept when
// it reaches the threshold (a relative one taken between the grid energies).
void find_glitches(const map_run& run, const std::vector<crossing>& crossings, const std::vector<float>& strongest,
                   psi_energy_map& map) {
  std::vector<map_glitch> found(crossings.size());
  std::vector<unsigned char> kept(crossings.size(), 0);
  run.pool.run(static_cast<int>(crossings.size()), [&](int task, int) {
    const crossing& x = crossings[static_cast<std::size_t>(task)];
    const double energy = locate_crossing(run, x);
    const energy_job& grid = run.jobs[static_cast<std::size_t>(x.lo)];
    energy_job made;
    if (energy != grid.energy_kev) made = run.make(energy);
    const energy_job& job = energy != grid.energy_kev ? made : grid;
    const energy_frame e = frame_of(job, run.ref);
    const followed_point& p = run.points[static_cast<std::size_t>(x.point)];
    point_at_energy g = geometry_at(e, e.frame, e.prim, run.ref, p);
    if (!g.touches) return;
    const event_intensity ei = intensity_at(run, e, p, g);
    float threshold = run.opt.threshold;
    if (run.opt.relative) {
      const double lo = run.jobs[static_cast<std::size_t>(x.lo)].energy_kev;
      const double hi = run.jobs[static_cast<std::size_t>(x.hi)].energy_kev;
      const double t = hi != lo ? (energy - lo) / (hi - lo) : 0.0;
      threshold *= static_cast<float>((1.0 - t) * strongest[static_cast<std::size_t>(x.lo)] +
                                      t * strongest[static_cast<std::size_t>(x.hi)]);
    }
    const float peak = std::fabs(ei.Ipk);
    if (!(peak >= threshold)) return;
    found[static_cast<std::size_t>(task)] = {energy, e.rad.lambda, peak, record_of(e, p, g, ei, x.side)};
    kept[static_cast<std::size_t>(task)] = 1;
  });
  for (std::size_t i = 0; i < found.size(); ++i)
    if (kept[i]) map.glitches.push_back(found[i]);
  std::stable_sort(map.glitches.begin(), map.glitches.end(),
                   [](const map_glitch& a, const map_glitch& b) { return a.energy_kev < b.energy_kev; });
}

}  // namespace

std::vector<clean_window> windows_between(const scan_settings& scan, std::vector<std::pair<float, float>> occupied,
                                          float min_width_deg, int32 energy) {
  std::vector<clean_window> out;
  const float a = scan.psia, b = scan.psie;
  const bool circle = b - a >= 360.0f;
  const auto keep = [&](float from, float to) {
    const float width = to - from;
    if (width >= min_width_deg && width > 0.0f) {
      float end = to;
      if (circle && end > a + 360.0f) end -= 360.0f;
      out.push_back({energy, from, end, width});
    }
  };
  std::vector<std::pair<float, float>> cut;
  if (circle) {
    for (auto [lo, hi] : occupied) {
      if (hi - lo >= 360.0f) return out;  // the whole turn
      float s = std::fmod(lo - a, 360.0f);
      if (s < 0.0f) s += 360.0f;
      const float e = s + (hi - lo);
      cut.push_back({a + s, a + std::min(e, 360.0f)});
      if (e > 360.0f) cut.push_back({a, a + (e - 360.0f)});
    }
  } else {
    for (auto [lo, hi] : occupied) {
      lo = std::max(lo, a), hi = std::min(hi, b);
      if (lo <= hi) cut.push_back({lo, hi});
    }
  }
  std::sort(cut.begin(), cut.end());
  std::vector<std::pair<float, float>> merged;
  for (const auto& iv : cut) {
    if (!merged.empty() && iv.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, iv.second);
    else
      merged.push_back(iv);
  }
  const float end = circle ? a + 360.0f : b;
  if (merged.empty()) {
    keep(a, end);
    return out;
  }
  if (!circle) keep(a, merged.front().first);
  for (std::size_t i = 0; i + 1 < merged.size(); ++i) keep(merged[i].second, merged[i + 1].first);
  if (circle)
    keep(merged.back().second, merged.front().first + 360.0f);
  else
    keep(merged.back().second, end);
  return out;
}

psi_energy_map compute_psi_energy_map(const std::vector<double>& energies_kev, const energy_job_maker& make,
                                      const map_options& opt) {
  map_run run{.opt = opt, .make = make, .pool = worker_pool(opt.threads)};
  psi_energy_map map;
  const std::size_t ne = energies_kev.size();
  if (ne == 0) return map;
  run.jobs.resize(ne);
  run.pool.run(static_cast<int>(ne), [&](int k, int) { run.jobs[static_cast<std::size_t>(k)] = make(energies_kev[static_cast<std::size_t>(k)]); });
  const energy_job& first = run.jobs.front();
  run.ref = find_reference_direction(calculation_input{first.cryst, first.exp, first.consts, first.i0});
  std::size_t shortest = 0;
  for (std::size_t k = 0; k < ne; ++k) {
    run.frames.push_back(frame_of(run.jobs[k], run.ref));
    if (run.frames[k].rad.lambda < run.frames[shortest].rad.lambda) shortest = k;
    map.energy_kev.push_back(run.jobs[k].energy_kev);
    map.lambda.push_back(run.frames[k].rad.lambda);
  }
  find_points(run, run.frames[shortest]);
  fill_type_sums(run, first);
  for (const followed_point& p : run.points) map.points.push_back(p.h2);

  std::vector<float> strongest;
  if (opt.relative) strongest_per_energy(run, strongest);
  for (std::size_t k = 0; k < ne; ++k) run.threshold.push_back(opt.relative ? opt.threshold * strongest[k] : opt.threshold);
  map.threshold = run.threshold;

  // Stretches of lattice points, each followed through every energy by one
  // thread, taken back in lattice order.
  const std::size_t np = run.points.size();
  const int tasks = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(np, 1), 1024));
  std::vector<stretch_result> parts(static_cast<std::size_t>(tasks));
  run.pool.run(tasks, [&](int task, int) {
    follow_points(run, np * task / tasks, np * (task + 1) / tasks, parts[static_cast<std::size_t>(task)]);
  });
  std::vector<crossing> crossings;
  std::vector<std::vector<std::pair<float, float>>> occupied(ne);
  for (stretch_result& part : parts) {
    map.events.insert(map.events.end(), part.events.begin(), part.events.end());
    for (const auto& [k, iv] : part.occupied) occupied[static_cast<std::size_t>(k)].push_back(iv);
    crossings.insert(crossings.end(), part.crossings.begin(), part.crossings.end());
    map.touching += part.touching;
  }
  // As the listing sorts them: by psi, equal psi in lattice order.
  std::stable_sort(map.events.begin(), map.events.end(), [](const map_event& a, const map_event& b) {
    return a.energy != b.energy ? a.energy < b.energy : a.rec.psi < b.rec.psi;
  });
  if (opt.windows)
    for (std::size_t k = 0; k < ne; ++k) {
      auto w = windows_between(run.jobs[k].exp.scan, std::move(occupied[k]), opt.min_width_deg, static_cast<int32>(k));
      map.windows.insert(map.windows.end(), w.begin(), w.end());
    }
  if (opt.glitches) find_glitches(run, crossings, strongest, map);
  if (first.exp.radiation.is_neutron()) {
    const auto neutron_energy = [](double key) {
      const double lambda = hc_kev_angstrom / key;
      return neutron_h2_over_2m_kev_angstrom2 / (lambda * lambda);
    };
    for (double& e : map.energy_kev) e = neutron_energy(e);
    for (map_glitch& g : map.glitches) g.energy_kev = neutron_energy(g.energy_kev);
  }
  return map;
}

}  // namespace korva

// Event search: every reciprocal-lattice point that touches the Ewald
// sphere while the crystal turns about h1 gives two events, where it enters
// and where it leaves the sphere.
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <sstream>
#include <utility>

#include "calc/event_search.h"
#include "calc/event_intensity.h"
#include "calc/lattice_point.h"
#include "calc/profile.h"
#include "io/format.h"
#include "io/job_stop.h"

namespace korva {

namespace {

// Modulus and phase of one reflection at s = sin(theta)/lambda, from the
// job's cache when it was met before.  s comes from the indices through one
// formula, so a reflection met as h2 and as h1 - h2 is the same entry.  A
// value whose computation wrote a warning is not kept, so the warning comes
// again wherever the reflection does.
cached_structure_factor structure_factor_of(const calculation_input& in, miller m, float s,
                                            structure_factor_cache& cache, structure_factor_workspace& sf,
                                            std::ostream& listing) {
  cached_structure_factor v;
  if (cache.lookup(m, v)) return v;
  const structure_factor_value f = in.exp.radiation.is_neutron() ? neutron_structure_factor(in.cryst, m, sf, listing)
                                                                  : xray_structure_factor(in.cryst, m, s, sf, listing);
  v.modulus = f.modulus, v.phase = f.phase;
  if (!sf.wrote_listing) cache.store(m, v);
  return v;
}

// What the search of one plane of the index box (one h of h2) found, in
// lattice order: the listing text written meanwhile (warnings of the
// structure factors), the events to list with the length of that text when
// each was kept, the profile lines, the counts, and the stop that ended it.
struct alignas(64) plane_result {
  std::ostringstream text;
  std::vector<std::pair<event_record, std::streamoff>> listed;
  std::vector<profile_line> lines;
  int32 points = 0, n_inrange = 0;
  std::exception_ptr stop;

  void clear() {
    text.str("");
    listed.clear();
    lines.clear();
    points = n_inrange = 0;
    stop = nullptr;
  }
};

// Keeps both events of a lattice point when they lie near the scan and
// are strong enough.  False once the plane alone holds more events than
// the listing can take.
bool store_events(const calculation_input& in, const primary_pass& prim, const event_geometry& ev,
                  const event_intensity& e, const candidate& c, miller h2, plane_result& out) {
  const scan_settings& scan = in.exp.scan;
  const strip_style style = ev.f2 < 0.001f   ? strip_style::h2_extinct
                            : ev.f3 < 0.001f ? strip_style::h3_extinct
                                             : strip_style::both_allowed;
  const std::pair<sphere_side, float> events[2] = {{sphere_side::in_out, ev.psi_io},
                                                     {sphere_side::out_in, ev.psi_oi}};
  for (const auto& [side, psi] : events) {
    if (!(psi + 5.0f > scan.psia && psi - 5.0f < scan.psie)) continue;
    ++out.n_inrange;
    if (!(scan.drumin > 0.0f && std::fabs(e.Ipk) >= scan.drumin)) continue;
    event_record rec = make_record(in, prim, ev, e, h2, side, psi);
    rec.plot = {c.azim, c.g2, in.consts.q1, c.gdot, c.perp2, style};
    out.listed.emplace_back(rec, static_cast<std::streamoff>(out.text.tellp()));
    if (static_cast<int32>(out.listed.size()) > max_events) return false;
  }
  return true;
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

// Everything the search of one pass reads.
struct pass_search {
  const calculation_input& in;
  const reference_direction& ref;
  const pass_radiation& rad;
  const primary_pass& prim;
  search_frame frame;
  int32 kmax, lmax;
};

// The touching lattice points of one row of the search, with their
// structure factors: each taken from the job's cache, else computed with
// the row's other new reflections in one batch.
struct row_points {
  struct point {
    candidate c;
    event_geometry ev;
    miller h2, h3;
    float stl2 = 0, stl3 = 0;
    bool have2 = false, have3 = false;  // structure factor known
  };
  std::vector<point> points;
  std::vector<miller> hkl;      // new reflections of the row
  std::vector<float> stl;       // their sin(theta)/lambda
  std::vector<std::pair<std::size_t, bool>> slot;  // the point and whether h3 each fills
  std::vector<structure_factor_value> values;
  std::vector<std::uint8_t> done;
  std::vector<event_geometry*> geometry;  // of the points, for their Bragg angles and intensities
  std::vector<float> sines;
  std::vector<event_intensity> intensity;  // of the points whose structure factors the row had
  std::vector<profile_line> lines;         // and their profile lines
  std::vector<std::uint8_t> kept;          // where a line goes into the profile
  row_reach reach;                         // of a block of the row's candidates

  void clear() { points.clear(), hkl.clear(), stl.clear(), slot.clear(); }

  // theta2 and theta3 of every point, a vector at a time.
  void take_bragg_angles() {
    geometry.clear();
    for (point& p : points) geometry.push_back(&p.ev);
    bragg_angles_from_sines(geometry, sines);
  }

  // The structure factor of h2 (or of h3 when third) of point i.
  void set(std::size_t i, bool third, float modulus, float phase) {
    point& p = points[i];
    (third ? p.ev.f3 : p.ev.f2) = modulus;
    (third ? p.ev.phase3_rad : p.ev.phase2_rad) = phase;
    (third ? p.have3 : p.have2) = true;
  }
};

// Takes the structure factors of the row's points from the cache, and
// computes the others in one batch (those a warning would be written for
// are left to be computed one by one, where the listing has them).
void row_structure_factors(const calculation_input& in, row_points& row, structure_factor_cache& cache,
                           structure_factor_workspace& sf) {
  const auto want = [&](std::size_t i, bool third, miller m, float s) {
    cached_structure_factor v;
    if (cache.lookup(m, v)) return row.set(i, third, v.modulus, v.phase);
    row.hkl.push_back(m), row.stl.push_back(s), row.slot.emplace_back(i, third);
  };
  for (std::size_t i = 0; i < row.points.size(); ++i) {
    const row_points::point& p = row.points[i];
    want(i, false, p.h2, p.stl2);
    want(i, true, p.h3, p.stl3);
  }
  if (row.hkl.empty()) return;
  row.values.resize(row.hkl.size());
  row.done.resize(row.hkl.size());
  structure_factors_batch(in.cryst, in.exp.radiation.is_neutron(), row.hkl, row.stl, sf, row.values, row.done);
  for (std::size_t j = 0; j < row.hkl.size(); ++j) {
    if (!row.done[j]) continue;
    const auto [i, third] = row.slot[j];
    row.set(i, third, row.values[j].modulus, row.values[j].phase);
    cache.store(row.hkl[j], cached_structure_factor{row.values[j].modulus, row.values[j].phase});
  }
}

// Searches the plane h of the index box.  A stop is kept with the plane, to
// be raised when the planes before it have been taken.
void search_plane(const pass_search& ps, int32 h2, structure_factor_cache& cache, structure_factor_workspace& sf,
                  plane_result& out) {
  const calculation_input& in = ps.in;
  const miller& h1 = in.consts.hkl;
  row_points row;
  try {
    for (int32 k2 = -ps.kmax; k2 <= ps.kmax; ++k2) {
      const auto [l_lo, l_hi] = row_within_reach(ps.frame, ps.lmax, h2, k2);
      row.clear();
      // The row's candidates a block at a time: their reach a vector at a
      // time, then beta and the azimuth of those that touch.
      for (int32 first = l_lo; first <= l_hi; first += row_block) {
        const int32 n = std::min(row_block, l_hi - first + 1);
        reach_of_row(ps.frame, ps.prim, ps.ref, h1, h2, k2, first, n, row.reach);
        const row_reach& r = row.reach;
        for (int32 j = 0; j < n; ++j) {
          const int32 l2 = first + j;
          if (!r.touches[j] || (h2 == 0 && k2 == 0 && l2 == 0)) continue;
          row_points::point p;
          p.c.fh = static_cast<float>(h2), p.c.fk = static_cast<float>(k2), p.c.fl = static_cast<float>(l2);
          p.c.gdot = r.gdot[j], p.c.g2 = r.g2[j], p.c.perp2 = r.perp2[j];
          p.c.gh2[0] = r.gh2_0[j], p.c.gh2[1] = r.gh2_1[j], p.c.gh2[2] = r.gh2_2[j];
          p.ev.h2_perp = r.h2_perp[j], p.ev.z_off = r.z_off[j], p.ev.cos_beta = r.cos_beta[j];
          p.ev.beta_rad = std::acos(p.ev.cos_beta);
          p.c.azim = std::atan2(r.along_c[j], r.along_r[j]);
          p.ev.psi_io = normalised_psi(in, (p.c.azim + p.ev.beta_rad) * rad_to_deg + ps.ref.psi_offset);
          p.ev.psi_oi = normalised_psi(in, (p.c.azim - p.ev.beta_rad) * rad_to_deg + ps.ref.psi_offset);
          p.h2 = miller{h2, k2, l2};
          p.h3 = miller{h1.h - h2, h1.k - k2, h1.l - l2};
          p.stl2 = r.stl2[j], p.stl3 = r.stl3[j];
          set_bragg_sines(ps.rad.lambda, {p.stl2, p.stl3}, p.ev);
          row.points.push_back(p);
        }
      }
      row.take_bragg_angles();
      row_structure_factors(in, row, cache, sf);
      row.intensity.resize(row.points.size());
      compute_event_intensities(in, ps.rad, ps.prim, row.geometry, row.intensity);
      row.lines.resize(row.points.size()), row.kept.resize(row.points.size());
      profile_lines_of(in, ps.rad, row.geometry, row.intensity, row.lines, row.kept);
      for (std::size_t i = 0; i < row.points.size(); ++i) {
        row_points::point& p = row.points[i];
        const bool had_both = p.have2 && p.have3;
        ++out.points;
        // One that would write a warning: here, where the listing has it.
        if (!p.have2) {
          const cached_structure_factor v = structure_factor_of(in, p.h2, p.stl2, cache, sf, out.text);
          p.ev.f2 = v.modulus, p.ev.phase2_rad = v.phase;
        }
        if (!p.have3) {
          const cached_structure_factor v = structure_factor_of(in, p.h3, p.stl3, cache, sf, out.text);
          p.ev.f3 = v.modulus, p.ev.phase3_rad = v.phase;
        }
        const event_intensity e = had_both ? row.intensity[i] : compute_event_intensity(in, ps.rad, ps.prim, p.ev);
        if (!store_events(in, ps.prim, p.ev, e, p.c, p.h2, out)) return;
        if (had_both) {
          if (row.kept[i]) out.lines.push_back(row.lines[i]);
          continue;
        }
        profile_line line;
        if (profile_line_of(in, ps.rad, p.ev, e, line)) out.lines.push_back(line);
      }
    }
  } catch (...) {
    out.stop = std::current_exception();
  }
}

// Takes a searched plane into the pass, in lattice order: its events, its
// listing text, and its stop, each where the plane-by-plane search would
// have met it.
void take_plane(plane_result& r, pass_events& out, int32& points, std::ostream& listing) {
  const std::string text = r.text.str();
  for (const auto& [rec, text_end] : r.listed) {
    if (static_cast<int32>(out.listed.size()) >= max_events) {
      listing.write(text.data(), text_end);
      throw job_stop(R"(" the number of output lines is to large",/," please increase drumin on the seventh input line")");
    }
    out.listed.push_back(rec);
  }
  listing.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (r.stop) std::rethrow_exception(r.stop);
  points += r.points;
  out.n_inrange += r.n_inrange;
}

// The box of reflections the structure factors are kept for: every h2 of
// the search and every h1 - h2.
void prepare_cache(calculation_context& ctx, const pass_events& box, miller h1) {
  if (ctx.sf_cache.enabled()) return;
  // Beyond this many reflections (512 MB) a job runs without the cache.
  constexpr std::int64_t max_cached = std::int64_t{1} << 26;
  const miller lo{-box.hmax + std::min(h1.h, 0), -box.kmax + std::min(h1.k, 0), -box.lmax + std::min(h1.l, 0)};
  const miller hi{box.hmax + std::max(h1.h, 0), box.kmax + std::max(h1.k, 0), box.lmax + std::max(h1.l, 0)};
  ctx.sf_cache = structure_factor_cache(lo, hi, max_cached);
}

}  // namespace

pass_events search_events(const calculation_input& in, const reference_direction& ref, const pass_radiation& rad,
                          const primary_pass& prim, calculated_profile& profile, calculation_context& ctx,
                          std::ostream& listing) {
  const float lam = rad.lambda;
  pass_events out;
  const index_box box = search_box(in.cryst.cell, lam);
  out.hmax = box.hmax, out.kmax = box.kmax, out.lmax = box.lmax;
  io::write(listing, "/,/");
  prepare_cache(ctx, out, in.consts.hkl);
  const pass_search ps{in, ref, rad, prim, make_frame(in, ref, lam), out.kmax, out.lmax};
  worker_pool& pool = ctx.pool;
  for (structure_factor_workspace& w : ctx.sf) prepare_structure_factors(in.cryst, w);

  // Planes are searched a batch at a time, each plane by one thread, and
  // taken in order; the batch's lines then go into the profile while the
  // next batch is searched.  A batch holds enough planes to keep the
  // threads busy and few enough lattice points to keep its lines small.
  const std::int64_t plane_points = (2 * std::int64_t{out.kmax} + 1) * (2 * std::int64_t{out.lmax} + 1);
  const int32 planes = 2 * out.hmax + 1;
  const int32 batch = static_cast<int32>(
      std::max<std::int64_t>(std::min<std::int64_t>((1 << 15) / plane_points, 64), 2 * pool.size()));
  // Share of the work by the planes' sections of the limiting sphere.
  const auto weight = [&](int32 h) {
    return static_cast<double>(out.hmax) * out.hmax + 1.0 - static_cast<double>(h) * h;
  };
  double total = 0, done = 0;
  for (int32 h = -out.hmax; h <= out.hmax; ++h) total += weight(h);

  // Two sets of plane results, the batch being summed and the one being
  // searched, kept from batch to batch with room for every point of a plane
  // (up to a bound): their buffers are allocated once, as a buffer that
  // grows is a new mapping, and each one freed interrupts the other threads.
  std::vector<plane_result> results[2];
  for (auto& set : results) {
    set.resize(static_cast<std::size_t>(std::min(batch, planes)));
    for (plane_result& r : set)
      r.lines.reserve(static_cast<std::size_t>(std::min<std::int64_t>(plane_points, (1 << 18) / batch)));
  }
  std::vector<const std::vector<profile_line>*> runs;  // lines of the batch to sum
  int32 points = 0;
  for (int32 first = 0, b = 0; first < planes || !runs.empty(); first += batch, b ^= 1) {
    const int32 count = first < planes ? std::min(batch, planes - first) : 0;
    std::vector<plane_result>& searched = results[b];
    std::size_t lines = 0;
    for (const auto* r : runs) lines += r->size();
    // Beside a search, a short grid is summed whole by one thread: split,
    // each event's set-up would be repeated for a handful of points.
    const std::size_t grid_points = std::min(profile.aint.size(), ctx.grid_psi.size());
    const int32 stretches =
        profile_stretches(grid_points, lines, count > 0 && grid_points < 1024 ? 1 : pool.size());
    for (int32 i = 0; i < count; ++i) searched[static_cast<std::size_t>(i)].clear();
    pool.run(stretches + count, [&](int task, int worker) {
      if (task < stretches) {
        add_lines_to_stretch(profile.aint, ctx.grid_psi, in.exp.scan, prim.path_factor, runs, task, stretches);
        return;
      }
      const int32 i = task - stretches;
      search_plane(ps, -out.hmax + first + i, ctx.sf_cache, ctx.sf[static_cast<std::size_t>(worker)],
                   searched[static_cast<std::size_t>(i)]);
    });
    runs.clear();
    for (int32 i = 0; i < count; ++i) {
      plane_result& r = searched[static_cast<std::size_t>(i)];
      take_plane(r, out, points, listing);
      runs.push_back(&r.lines);
      profile.n_strong += 2 * static_cast<int32>(r.lines.size());
      done += weight(-out.hmax + first + i);
    }
    if (count > 0 && ctx.progress) ctx.progress(rad.pass, static_cast<float>(done / total));
  }
  out.n_events = 2 * points;
  if (in.exp.scan.drumin > 0.0f) sort_by_psi(out.listed);
  return out;
}

}  // namespace korva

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

// Bragg angles and structure factors of h2 and h3 = h1 - h2.
void reflections(const calculation_input& in, const search_frame& f, float lam, miller h2,
                 event_geometry& ev, structure_factor_cache& cache, structure_factor_workspace& sf,
                 std::ostream& listing) {
  const miller& h1 = in.consts.hkl;
  const miller h3{h1.h - h2.h, h1.k - h2.k, h1.l - h2.l};
  const auto [stl2, stl3] = set_bragg_angles(f, lam, h2, h3, ev);
  const cached_structure_factor f2 = structure_factor_of(in, h2, stl2, cache, sf, listing);
  const cached_structure_factor f3 = structure_factor_of(in, h3, stl3, cache, sf, listing);
  ev.f2 = f2.modulus, ev.phase2_rad = f2.phase;
  ev.f3 = f3.modulus, ev.phase3_rad = f3.phase;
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

// Searches the plane h of the index box.  A stop is kept with the plane, to
// be raised when the planes before it have been taken.
void search_plane(const pass_search& ps, int32 h2, structure_factor_cache& cache, structure_factor_workspace& sf,
                  plane_result& out) {
  const calculation_input& in = ps.in;
  try {
    for (int32 k2 = -ps.kmax; k2 <= ps.kmax; ++k2) {
      const auto [l_lo, l_hi] = row_within_reach(ps.frame, ps.lmax, h2, k2);
      for (int32 l2 = l_lo; l2 <= l_hi; ++l2) {
        if (h2 == 0 && k2 == 0 && l2 == 0) continue;
        candidate c;
        c.fh = static_cast<float>(h2), c.fk = static_cast<float>(k2), c.fl = static_cast<float>(l2);
        event_geometry ev;
        if (!touches_sphere(ps.frame, ps.prim, c, ev)) continue;
        c.azim = azimuth(ps.frame, ps.ref, c);
        ev.psi_io = normalised_psi(in, (c.azim + ev.beta_rad) * rad_to_deg + ps.ref.psi_offset);
        ev.psi_oi = normalised_psi(in, (c.azim - ev.beta_rad) * rad_to_deg + ps.ref.psi_offset);
        ++out.points;

        const miller hkl2{h2, k2, l2};
        reflections(in, ps.frame, ps.rad.lambda, hkl2, ev, cache, sf, out.text);
        const event_intensity e = compute_event_intensity(in, ps.rad, ps.prim, ev);
        if (!store_events(in, ps.prim, ev, e, c, hkl2, out)) return;
        profile_line line;
        if (profile_line_of(in, ps.rad, ev, e, line)) out.lines.push_back(line);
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

// X-ray and neutron structure factors of the crystal.
#include "crystal/structure_factor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/vector_math.h"
#include "crystal/form_factors.h"
#include "io/format.h"
#include "io/job_stop.h"

namespace korva {

namespace {

// 2 pi of the term-by-term sums, one unit in the last place below two_pi,
// as the phases of the listings of earlier versions were computed.
constexpr float phase_two_pi_term_by_term = 6.283185f;

// Per-operator constants of one reflection: the transformed indices, their
// products for the quadratic form, and the translation term.
struct op_terms {
  int32 ih, ik, il;
  float hp, kp, lp, ht;
  float hh, kk, ll, hk2, hl2, kl2;
};

// Grows the scratch to the atoms and types of the crystal.
void grow_workspace(const crystal& c, structure_factor_workspace& w) {
  const std::size_t na = c.atoms.size();
  const std::size_t nt = c.types.size();
  try {
    if (w.a.size() < na) w.a.resize(na);
    if (w.b.size() < na) w.b.resize(na);
    if (w.magnitude.size() < na) w.magnitude.resize(na);
    if (w.f.size() < nt) w.f.resize(nt);
  } catch (const std::bad_alloc&) {
    throw job_stop(R"(/,/," Dynamical array allocation failed",/," Number of atoms is to large",/,)"
                   R"(" Please contact the author of KORVA-xx!")");
  }
}

// The job stops when T = exp(-q) exceeds 1 for a quadratic form q below zero.
[[noreturn]] void stop_on_temperature_factor(const op_terms& o, int32 atom, const std::array<float, 6>& b,
                                             float t, bool with_values) {
  if (with_values)
    throw job_stop(R"~(/,/,"Temperature factor for hkl = ",3I5,/,/,)~"
                   R"~(" T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l) =",F10.3,/,/,)~"
                   R"~(" of the atom",I4," is greater than 1!",/,/,)~"
                   R"~("please check the corresponding temperature parameters:",/,6F10.5)~",
                   {o.ih, o.ik, o.il, t, atom, b[0], b[1], b[2], b[3], b[4], b[5]});
  throw job_stop(R"~(/,/,"Temperature factor for hkl = ",3I5,/,/,)~"
                 R"~(" T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l)",/,/,)~"
                 R"~(" of the atom",I4," is greater than 1!",/,/,)~"
                 R"~("please check the corresponding temperature parameters:",/,6F10.5)~",
                 {o.ih, o.ik, o.il, atom, b[0], b[1], b[2], b[3], b[4], b[5]});
}

// Warning for a quadratic form below zero; when it makes T exceed 1 the
// job stops.
void check_displacement(const op_terms& o, int32 atom, const std::array<float, 6>& b, float q, bool with_values,
                        std::ostream& listing) {
  if (with_values) {
    io::write(listing,
              R"~(/,/,"The quadratic form for hkl = ",3I5,/,/,)~"
              R"~("   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l =",F10.2,/,/,)~"
              R"~(" of the atom",I4," is not positive definite",/,/,)~"
              R"~("please check the corresponding temperature parameters:",/,6F10.5)~",
              {o.ih, o.ik, o.il, q, atom, b[0], b[1], b[2], b[3], b[4], b[5]});
  } else {
    io::write(listing,
              R"~(/,/,"The quadratic form for hkl = ",3I5,/,/,)~"
              R"~("   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l",/,/,)~"
              R"~(" of the atom",I4," is not positive definite",/,/,)~"
              R"~("please check the corresponding temperature parameters:",/,6F10.5)~",
              {o.ih, o.ik, o.il, atom, b[0], b[1], b[2], b[3], b[4], b[5]});
  }
  const float t = std::exp(-q);
  // Beyond the single-precision range T is shown as the largest real, which
  // its field fills with asterisks, never as an infinity.
  if (t > 1.0f) stop_on_temperature_factor(o, atom, b, std::min(t, std::numeric_limits<float>::max()), with_values);
}

// Truncation toward zero, held inside the integer range for absurd input.
int32 truncated_index(float v) {
  if (!(v > -1.0e9f)) return v != v ? 0 : -1000000000;
  if (v > 1.0e9f) return 1000000000;
  return static_cast<int32>(v);
}

// Indices transformed by the transposed rotation, truncated toward zero;
// the translation term uses the original indices.
op_terms terms_of(const symmetry_operator& op, float fh, float fk, float fl) {
  const auto& r = op.rot;
  const float* t = op.trans;
  op_terms o;
  o.ih = truncated_index(fh * r[0][0] + fk * r[1][0] + fl * r[2][0]);
  o.ik = truncated_index(fh * r[0][1] + fk * r[1][1] + fl * r[2][1]);
  o.il = truncated_index(fh * r[0][2] + fk * r[1][2] + fl * r[2][2]);
  o.ht = fh * t[0] + fk * t[1] + fl * t[2];
  o.hp = static_cast<float>(o.ih);
  o.kp = static_cast<float>(o.ik);
  o.lp = static_cast<float>(o.il);
  const std::int64_t ih = o.ih, ik = o.ik, il = o.il;
  o.hh = static_cast<float>(ih * ih);
  o.kk = static_cast<float>(ik * ik);
  o.ll = static_cast<float>(il * il);
  o.hk2 = static_cast<float>(2 * ih * ik);
  o.hl2 = static_cast<float>(2 * ih * il);
  o.kl2 = static_cast<float>(2 * ik * il);
  return o;
}

// Type index (0-based) of an atom, or -1 when its type number is outside
// the types.
int32 type_index(const atom_site& atom, int32 n_types) {
  const int32 p = static_cast<int32>(atom.type);
  return (p < 1 || p > n_types) ? -1 : p - 1;
}


// Every atom of the list under every operator, in the order of the list:
// the form that writes the displacement warnings where they belong.
void atom_sums_term_by_term(const crystal& c, miller hkl, bool with_values, structure_factor_workspace& w,
                            std::ostream& listing) {
  grow_workspace(c, w);
  const int32 na = static_cast<int32>(c.atoms.size());
  const bool centro = c.sym.centrosymmetric;
  float* A = w.a.data();
  float* B = w.b.data();
  float* M = w.magnitude.data();
  std::fill(A, A + na, 0.0f);
  std::fill(B, B + na, 0.0f);
  std::fill(M, M + na, 0.0f);
  w.sums = na;

  const float fh = static_cast<float>(hkl.h), fk = static_cast<float>(hkl.k), fl = static_cast<float>(hkl.l);
  for (const symmetry_operator& op : c.sym.ops) {
    const op_terms o = terms_of(op, fh, fk, fl);
    for (int32 i = 0; i < na; ++i) {
      const auto& x = c.atoms[i].xyz;
      const auto& b = c.atoms[i].beta;
      const float phi = phase_two_pi_term_by_term * (o.hp * x[0] + o.kp * x[1] + o.lp * x[2] + o.ht);
      const float q = b[0] * o.hh + b[1] * o.kk + b[2] * o.ll + b[3] * o.hk2 + b[4] * o.hl2 + b[5] * o.kl2;
      // exp(-q) can only exceed 1 for q below zero
      if (q < 0.0f) [[unlikely]] {
        w.wrote_listing = true;
        check_displacement(o, i + 1, b, q, with_values, listing);
      }
      const float T = std::exp(-q);
      M[i] += T;
      // A centrosymmetric group needs the cosines only.
      if (centro) {
        A[i] += T * std::cos(phi);
      } else {
        A[i] += T * std::cos(phi);
        B[i] += T * std::sin(phi);
      }
    }
  }
  // The inversion-related half of the operators: centres at the origin, so
  // the cosine sums double and the sine sums cancel.
  if (centro) {
    for (int32 i = 0; i < na; ++i) A[i] = 2.0f * A[i], M[i] = 2.0f * M[i];
  }
}

// Lattice-centring copies of the first atoms: blocks of the list that repeat
// them shifted by half-cell vectors, type, occupancy and displacement equal.
// The shifts of the blocks, or none when the list is not so made.
std::vector<std::array<float, 3>> centring_shifts(const crystal& c) {
  const std::size_t copies = static_cast<std::size_t>(std::max(c.sym.centring, 1));
  const std::size_t all = c.atoms.size();
  if (copies == 1 || all == 0 || all % copies != 0) return {};
  const std::size_t n = all / copies;
  std::vector<std::array<float, 3>> shifts;
  for (std::size_t k = 1; k < copies; ++k) {
    std::array<float, 3> v{};
    for (int j = 0; j < 3; ++j) {
      v[j] = std::round(2.0f * (c.atoms[k * n].xyz[j] - c.atoms[0].xyz[j])) / 2.0f;
      if (v[j] != 0.0f && v[j] != 0.5f) return {};
    }
    for (std::size_t i = 0; i < n; ++i) {
      const atom_site& a = c.atoms[i];
      const atom_site& b = c.atoms[k * n + i];
      if (a.type != b.type || a.occupancy != b.occupancy || a.beta != b.beta) return {};
      for (int j = 0; j < 3; ++j)
        if (b.xyz[j] != (v[j] != 0.0f ? a.xyz[j] + v[j] : a.xyz[j])) return {};
    }
    shifts.push_back(v);
  }
  return shifts;
}

// Whether q = h'^T B h' with h' = R^T h is the same for every operator:
// R B R^T = B for each rotation R.
bool temperature_factor_invariant(const crystal& c, const std::array<float, 6>& b) {
  const double B[3][3] = {{b[0], b[3], b[4]}, {b[3], b[1], b[5]}, {b[4], b[5], b[2]}};
  double scale = 0;
  for (float v : b) scale = std::max(scale, std::fabs(static_cast<double>(v)));
  if (scale == 0) return true;
  for (const symmetry_operator& op : c.sym.ops) {
    const auto& r = op.rot;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0;
        for (int k = 0; k < 3; ++k)
          for (int l = 0; l < 3; ++l) v += r[i][k] * B[k][l] * r[j][l];
        if (std::fabs(v - B[i][j]) > 1.0e-6 * scale) return false;
      }
  }
  return true;
}

// Whether every rotation carries each centring shift into one of the
// shifts (or a lattice vector) modulo whole cells.
bool shifts_carried_into_each_other(const crystal& c, const std::vector<std::array<float, 3>>& shifts) {
  const auto whole = [](float v) { return v == std::floor(v); };
  for (const symmetry_operator& op : c.sym.ops)
    for (const auto& v : shifts) {
      float rv[3];
      for (int i = 0; i < 3; ++i) rv[i] = op.rot[i][0] * v[0] + op.rot[i][1] * v[1] + op.rot[i][2] * v[2];
      bool found = whole(rv[0]) && whole(rv[1]) && whole(rv[2]);
      for (const auto& u : shifts)
        found = found || (whole(rv[0] - u[0]) && whole(rv[1] - u[1]) && whole(rv[2] - u[2]));
      if (!found) return false;
    }
  return true;
}

structure_factor_plan make_plan(const crystal& c) {
  structure_factor_plan p;
  p.of = &c;
  p.atoms_at = c.atoms.data();
  p.atoms_all = c.atoms.size();
  p.ops = c.sym.ops.size();
  p.shifts = centring_shifts(c);
  const std::size_t n = c.atoms.size() / (p.shifts.size() + 1);
  p.distinct = static_cast<int32>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const atom_site& a = c.atoms[i];
    p.x.push_back(a.xyz[0]);
    p.y.push_back(a.xyz[1]);
    p.z.push_back(a.xyz[2]);
    p.t_invariant.push_back(temperature_factor_invariant(c, a.beta) ? 1.0f : 0.0f);
    p.b0.push_back(a.beta[0]), p.b1.push_back(a.beta[1]), p.b2.push_back(a.beta[2]);
    p.b3.push_back(a.beta[3]), p.b4.push_back(a.beta[4]), p.b5.push_back(a.beta[5]);
  }
  // Integral rotations, transposed to act on the indices: h' = R^T h.
  for (const symmetry_operator& op : c.sym.ops) {
    std::array<std::int32_t, 9> r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const float v = op.rot[i][j];
        if (v != std::trunc(v) || std::fabs(v) > 8.0f) return p;  // term by term
        r[static_cast<std::size_t>(3 * i + j)] = static_cast<std::int32_t>(v);
      }
    p.rot.push_back(r);
  }
  p.all_invariant = std::all_of(p.t_invariant.begin(), p.t_invariant.end(), [](float v) { return v != 0.0f; });
  p.shifts_invariant = shifts_carried_into_each_other(c, p.shifts);
  p.term_by_term = false;
  return p;
}

bool plan_fits(const structure_factor_plan& p, const crystal& c) {
  return p.of == &c && p.atoms_at == c.atoms.data() && p.atoms_all == c.atoms.size() && p.ops == c.sym.ops.size();
}

template <class V>
void grow(V& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// Round to the nearest integer (ties to even) for |t| below 2^22, in plain
// IEEE arithmetic so that every instruction set vectorises it.
inline float nearest_integer(float t) {
  constexpr float shift = 0x1.8p23f;
  return (t + shift) - shift;
}

// The sums of reflections through the plan, into w.a, w.b and
// w.magnitude at r * distinct for the reflection r.  Per reflection and
// operator: the transformed indices, the translation term and the factor of
// the centring copies.  Then, with the batch's reflections innermost so
// that the loops run a vector of reflections at a time: the phases under
// every operator (reduced to [-1/2, 1/2] turns before they become
// radians) and the temperature factors, whose cosines, sines and
// exponentials are taken a vector at a time over the whole batch, and the
// sums over the operators in their order.  ok[r] is 0, with nothing
// written, where some quadratic form is below zero: the term-by-term form
// reports it.  One reflection alone (single) takes its T of invariant atoms
// and, when it has few terms, its cosines through the scalar functions.
void atom_sums_batch(const crystal& c, const structure_factor_plan& p, std::span<const miller> hkls, bool single,
                     structure_factor_workspace& w, std::uint8_t* ok) {
  const std::size_t n = static_cast<std::size_t>(p.distinct);
  const std::size_t nops = p.rot.size();
  const std::size_t terms = n * nops, R = hkls.size();
  // A crystal of a few terms is summed with the scalar functions: a vector
  // call would be mostly padding.  Which way depends on the crystal alone,
  // so every reflection of a job takes the same.
  const bool scalar = single && terms < 16;
  grow(w.phase, R * terms), grow(w.cos_phase, R * terms), grow(w.sin_phase, R * terms);
  grow(w.q, R * terms), grow(w.op_terms, 13 * nops * R + 3 * R), grow(w.t_atom, R * n);
  grow(w.a, R * n), grow(w.b, R * n), grow(w.magnitude, R * n), grow(w.extinct, R), grow(w.slot, R);
  grow(w.centring, R * nops), grow(w.sums_by_slot, 3 * R * n), grow(w.row_of_slot, R);
  const bool centro = c.sym.centrosymmetric;

  // Per operator o and slot u at o * R + u: indices, translation term,
  // products of the quadratic form; per slot the indices as given.
  float* HP = w.op_terms.data();
  float *KP = HP + nops * R, *LP = KP + nops * R, *HT = LP + nops * R;
  float *HH = HT + nops * R, *KK = HH + nops * R, *LL = KK + nops * R, *HK = LL + nops * R, *HL = HK + nops * R,
        *KL = HL + nops * R, *bad = KL + nops * R;
  float *FH = bad + nops * R, *FK = FH + R, *FL = FK + R;
  float* CF = w.centring.data();
  // Each half-cell shift v of the copies adds exp(2 pi i h.v) = +-1; when
  // the rotations carry the shifts into one another, the sum is the same
  // for every operator.
  const auto centring_factor = [&](float h, float k, float l) {
    float cf = 1.0f;
    for (const auto& v : p.shifts) {
      const float half_turns = h * v[0] + k * v[1] + l * v[2];  // exact: a multiple of 1/2
      cf += half_turns == std::floor(half_turns) ? 1.0f : -1.0f;
    }
    return cf;
  };

  // Reflections extinct by the centring take no slot: the next one takes
  // slot used.
  std::size_t used = 0;
  for (std::size_t r = 0; r < R; ++r) {
    const miller hkl = hkls[r];
    ok[r] = 1;
    w.extinct[r] = 1;
    const std::size_t u = used;
    const float fh = static_cast<float>(hkl.h), fk = static_cast<float>(hkl.k), fl = static_cast<float>(hkl.l);
    const float cf_all = p.shifts_invariant ? centring_factor(fh, fk, fl) : 1.0f;
    if (cf_all == 0.0f) continue;  // extinct by the lattice centring
    bool any = false;
    for (std::size_t o = 0; o < nops; ++o) {
      const std::size_t j = o * R + u;
      const auto& rot = p.rot[o];
      const std::int32_t ih = rot[0] * hkl.h + rot[3] * hkl.k + rot[6] * hkl.l;
      const std::int32_t ik = rot[1] * hkl.h + rot[4] * hkl.k + rot[7] * hkl.l;
      const std::int32_t il = rot[2] * hkl.h + rot[5] * hkl.k + rot[8] * hkl.l;
      HP[j] = static_cast<float>(ih), KP[j] = static_cast<float>(ik), LP[j] = static_cast<float>(il);
      const auto& t = c.sym.ops[o].trans;
      HT[j] = fh * t[0] + fk * t[1] + fl * t[2];
      CF[j] = p.shifts_invariant ? cf_all : centring_factor(HP[j], KP[j], LP[j]);
      any = any || CF[j] != 0.0f;
      if (p.all_invariant) continue;
      const std::int64_t jh = ih, jk = ik, jl = il;
      HH[j] = static_cast<float>(jh * jh), KK[j] = static_cast<float>(jk * jk), LL[j] = static_cast<float>(jl * jl);
      HK[j] = static_cast<float>(2 * jh * jk), HL[j] = static_cast<float>(2 * jh * jl);
      KL[j] = static_cast<float>(2 * jk * jl);
    }
    if (!any) continue;
    w.extinct[r] = 0;
    FH[u] = fh, FK[u] = fk, FL[u] = fl;
    w.slot[r] = static_cast<std::uint32_t>(u);
    w.row_of_slot[u] = static_cast<std::uint32_t>(r);
    ++used;
  }
  w.used_slots = used;
  if (used == 0) {
    for (std::size_t r = 0; r < R; ++r)
      if (w.extinct[r])
        std::fill_n(w.a.data() + r * n, n, 0.0f), std::fill_n(w.b.data() + r * n, n, 0.0f),
            std::fill_n(w.magnitude.data() + r * n, n, 0.0f);
    return;
  }

  // -q of the atoms whose T is the same under every operator, once with the
  // indices as they are (atom i at i * used + u); of the others under each
  // operator (operator o, atom i at (o * n + i) * used + u).  A quadratic
  // form below zero marks its reflection bad.
  float* __restrict t_atom = w.t_atom.data();
  float* __restrict q = w.q.data();
  float* __restrict turns = w.phase.data();
  std::fill_n(bad, used, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    float* __restrict t_i = t_atom + i * used;
    if (p.t_invariant[i] == 0.0f) {
      std::fill_n(t_i, used, -0.0f);
      continue;
    }
    const float b0 = p.b0[i], b1 = p.b1[i], b2 = p.b2[i], b3 = p.b3[i], b4 = p.b4[i], b5 = p.b5[i];
    for (std::size_t u = 0; u < used; ++u) {
      const float fh = FH[u], fk = FK[u], fl = FL[u];
      const float qa = b0 * fh * fh + b1 * fk * fk + b2 * fl * fl + b3 * 2.0f * fh * fk + b4 * 2.0f * fh * fl +
                       b5 * 2.0f * fk * fl;
      bad[u] = qa < 0.0f ? 1.0f : bad[u];
      t_i[u] = -qa;
    }
  }
  if (!p.all_invariant)
    for (std::size_t o = 0; o < nops; ++o)
      for (std::size_t i = 0; i < n; ++i) {
        float* __restrict q_oi = q + (o * n + i) * used;
        if (p.t_invariant[i] != 0.0f) {
          std::fill_n(q_oi, used, 0.0f);
          continue;
        }
        const float b0 = p.b0[i], b1 = p.b1[i], b2 = p.b2[i], b3 = p.b3[i], b4 = p.b4[i], b5 = p.b5[i];
        const float *hh = HH + o * R, *kk = KK + o * R, *ll = LL + o * R, *hk = HK + o * R, *hl = HL + o * R,
                    *kl = KL + o * R;
        for (std::size_t u = 0; u < used; ++u) {
          q_oi[u] = -(b0 * hh[u] + b1 * kk[u] + b2 * ll[u] + b3 * hk[u] + b4 * hl[u] + b5 * kl[u]);
          bad[u] = q_oi[u] > 0.0f ? 1.0f : bad[u];
        }
      }
  for (std::size_t u = 0; u < used; ++u)
    if (bad[u] != 0.0f) ok[w.row_of_slot[u]] = 0;
  for (std::size_t o = 0; o < nops; ++o) {
    const float *hp = HP + o * R, *kp = KP + o * R, *lp = LP + o * R, *ht = HT + o * R;
    for (std::size_t i = 0; i < n; ++i) {
      float* __restrict to = turns + (o * n + i) * used;
      const float x = p.x[i], y = p.y[i], z = p.z[i];
      for (std::size_t u = 0; u < used; ++u) {
        const float t = hp[u] * x + kp[u] * y + lp[u] * z + ht[u];
        to[u] = two_pi * (t - nearest_integer(t));
      }
    }
  }

  // The transcendental functions over the whole batch.
  float* cs = w.cos_phase.data();
  float* sn = w.sin_phase.data();
  const std::size_t all = used * terms;
  if (single) {
    for (std::size_t i = 0; i < used * n; ++i) t_atom[i] = std::exp(t_atom[i]);
  } else {
    vector_math::exp(t_atom, t_atom, used * n);
  }
  if (!p.all_invariant) {
    if (scalar)
      for (std::size_t j = 0; j < all; ++j) q[j] = std::exp(q[j]);
    else
      vector_math::exp(q, q, all);
  }
  if (scalar) {
    for (std::size_t j = 0; j < all; ++j) cs[j] = std::cos(turns[j]);
    if (!centro)
      for (std::size_t j = 0; j < all; ++j) sn[j] = std::sin(turns[j]);
  } else if (centro) {
    vector_math::cos(turns, cs, all);
  } else {
    vector_math::cos_sin(turns, cs, sn, all);
  }

  // Sums over the operators in their order: the order of the term-by-term
  // sums, which values printed to more digits than single precision holds
  // depend on.  Atom i of slot u at i * used + u, then into the reflection's
  // place.
  float* __restrict SA = w.sums_by_slot.data();
  float* __restrict SB = SA + n * used;
  float* __restrict SM = SB + n * used;
  for (std::size_t o = 0; o < nops; ++o) {
    const float* __restrict cf = CF + o * R;
    // The first operator's terms start the sums as 0 + term, the same bits
    // as adding them to sums set to 0, without a pass to set them.
    const bool first = o == 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (o * n + i) * used;
      const float* __restrict c_oi = cs + j;
      const float* __restrict s_oi = sn + j;
      // T of an invariant atom, or exp(-q) under this operator.
      const float* __restrict t_oi = p.t_invariant[i] != 0.0f ? t_atom + i * used : q + j;
      float* __restrict a = SA + i * used;
      float* __restrict b = SB + i * used;
      float* __restrict m = SM + i * used;
      for (std::size_t u = 0; u < used; ++u) {
        const float wt = cf[u] * t_oi[u];
        a[u] = (first ? 0.0f : a[u]) + wt * c_oi[u];
        m[u] = (first ? 0.0f : m[u]) + std::fabs(wt);
        b[u] = (first ? 0.0f : b[u]) + (centro ? 0.0f : wt * s_oi[u]);
      }
    }
  }
  // The inversion-related half of the operators: centres at the origin,
  // so the cosine sums double and the sine sums cancel.
  if (centro)
    for (std::size_t j = 0; j < n * used; ++j) SA[j] = 2.0f * SA[j], SM[j] = 2.0f * SM[j];
  for (std::size_t r = 0; r < R; ++r) {
    if (!ok[r]) continue;
    float* A = w.a.data() + r * n;
    float* B = w.b.data() + r * n;
    float* M = w.magnitude.data() + r * n;
    if (w.extinct[r]) {
      std::fill(A, A + n, 0.0f), std::fill(B, B + n, 0.0f), std::fill(M, M + n, 0.0f);
      continue;
    }
    const std::size_t u = w.slot[r];
    for (std::size_t i = 0; i < n; ++i) A[i] = SA[i * used + u], B[i] = SB[i * used + u], M[i] = SM[i * used + u];
  }
}

bool atom_sums_planned(const crystal& c, const structure_factor_plan& p, miller hkl, structure_factor_workspace& w) {
  std::uint8_t ok = 0;
  atom_sums_batch(c, p, std::span<const miller>(&hkl, 1), true, w, &ok);
  w.sums = p.distinct;
  return ok != 0;
}

}  // namespace

void prepare_structure_factors(const crystal& c, structure_factor_workspace& w) {
  w.plan = make_plan(c);
  grow_workspace(c, w);
}

void structure_factor_atom_sums(const crystal& c, miller hkl, bool with_values, structure_factor_workspace& w,
                                std::ostream& listing) {
  grow_workspace(c, w);
  w.wrote_listing = false;
  const bool fits = plan_fits(w.plan, c);
  const structure_factor_plan own = fits ? structure_factor_plan{} : make_plan(c);
  const structure_factor_plan& p = fits ? w.plan : own;
  if (!p.term_by_term && atom_sums_planned(c, p, hkl, w)) return;
  atom_sums_term_by_term(c, hkl, with_values, w, listing);
}

float structure_factor_phase(float re, float im) {
  if (re == 0.0f || im == 0.0f) {
    if (im == 0.0f) return re < 0.0f ? pi_float : 0.0f;
    return im > 0.0f ? half_pi : -half_pi;
  }
  float ph = std::atan2(im, re);
  if (ph < -0.001f) ph += two_pi;
  return ph;
}

namespace {

// f0 + f' of every type at each of count values of s, held at 0 from
// below, into w.f (type p at s[u] at p * count + u).  The four Gaussians of
// every type take their exponentials a vector at a time.
void fill_form_factors(const crystal& c, const float* s, std::size_t count, structure_factor_workspace& w) {
  const std::size_t nt = c.types.size();
  grow(w.gaussians, 4 * nt * count), grow(w.f, nt * count);
  float* __restrict g = w.gaussians.data();
  float* __restrict f = w.f.data();
  for (std::size_t p = 0; p < nt; ++p) {
    const auto& ff = c.types[p].coef;
    for (std::size_t j = 0; j < 4; ++j) {
      const float b = ff[2 * j + 1];
      float* __restrict gj = g + (p * 4 + j) * count;
      for (std::size_t u = 0; u < count; ++u) gj[u] = -b * (s[u] * s[u]);
    }
  }
  vector_math::exp(g, g, 4 * nt * count);
  for (std::size_t p = 0; p < nt; ++p) {
    const auto& ff = c.types[p].coef;
    const float fp = c.types[p].f_prime;
    const float* g0 = g + p * 4 * count;
    float* __restrict fs = f + p * count;
    for (std::size_t u = 0; u < count; ++u) {
      const float e[4] = {g0[u], g0[count + u], g0[2 * count + u], g0[3 * count + u]};
      fs[u] = form_factor_f0_of_gaussians(ff, e);
    }
    // Beyond the Gaussian fit, the high-angle fit of ln f0.
    for (std::size_t u = 0; u < count; ++u)
      if (!(s[u] <= ff[13])) fs[u] = form_factor_f0(ff, s[u]);
    for (std::size_t u = 0; u < count; ++u) fs[u] = std::max(fs[u] + fp, 0.0f);
  }
}

structure_factor_value value_of(float re, float im) {
  structure_factor_value v;
  v.modulus = std::sqrt(re * re + im * im);
  v.imag = im;
  v.phase = structure_factor_phase(re, im);
  return v;
}

// A sum whose terms cancel to within their rounding is zero: a reflection
// extinct by a glide or screw, whose residue would otherwise carry a phase
// of rounding noise into the listing.  bound is the sum of the terms'
// moduli.
structure_factor_value value_of(float re, float im, float bound) {
  constexpr float rounding = 16.0f * std::numeric_limits<float>::epsilon();
  if (std::sqrt(re * re + im * im) <= rounding * bound) re = im = 0.0f;
  return value_of(re, im);
}

}  // namespace

namespace {

// The weighted sums over the atoms of count reflections at once (atom i of
// reflection u at i * count + u in A, B and M; f null for neutrons, else
// type p of reflection u at p * count + u): re and im of F = the sum of
// (f + i f'') (A + i B) times the occupancy with f = f0 + f' of the atom's
// type, or of b (A + i B) for neutrons, and the bound of its rounding, the
// sum of the terms' moduli.  In loops over the reflections, which
// vectorise.
void combine_sums(const crystal& c, const float* A_all, const float* B_all, const float* M_all, std::size_t count,
                  int32 na, const float* f, float* __restrict re, float* __restrict im, float* __restrict bound) {
  const int32 nt = static_cast<int32>(c.types.size());
  std::fill_n(re, count, 0.0f), std::fill_n(im, count, 0.0f), std::fill_n(bound, count, 0.0f);
  const bool centro = c.sym.centrosymmetric;
  for (int32 i = 0; i < na; ++i) {
    const int32 p = type_index(c.atoms[i], nt);
    if (p < 0) continue;
    const float occ = c.atoms[i].occupancy;
    const float* __restrict A = A_all + static_cast<std::size_t>(i) * count;
    const float* __restrict B = B_all + static_cast<std::size_t>(i) * count;
    const float* __restrict M = M_all + static_cast<std::size_t>(i) * count;
    if (!f) {
      const float b = c.types[p].f_prime;
      const float scale = std::fabs(occ * b);
      for (std::size_t u = 0; u < count; ++u) bound[u] += scale * M[u];
      if (centro) {
        for (std::size_t u = 0; u < count; ++u) re[u] += A[u] * occ * b;
      } else {
        for (std::size_t u = 0; u < count; ++u) re[u] += occ * A[u] * b, im[u] += occ * B[u] * b;
      }
      continue;
    }
    const float* __restrict fp = f + static_cast<std::size_t>(p) * count;
    const float f2 = c.types[p].f_double_prime;
    for (std::size_t u = 0; u < count; ++u) bound[u] += std::fabs(occ) * (std::fabs(fp[u]) + std::fabs(f2)) * M[u];
    if (centro) {
      for (std::size_t u = 0; u < count; ++u) re[u] += A[u] * occ * fp[u], im[u] += A[u] * occ * f2;
    } else {
      for (std::size_t u = 0; u < count; ++u)
        re[u] += (fp[u] * A[u] - f2 * B[u]) * occ, im[u] += (f2 * A[u] + fp[u] * B[u]) * occ;
    }
  }
}

// F of one reflection from the sums of its first na atoms (f per type, null
// for neutrons).
structure_factor_value combine(const crystal& c, const float* A, const float* B, const float* M, int32 na,
                               const float* f) {
  float re, im, bound;
  combine_sums(c, A, B, M, 1, na, f, &re, &im, &bound);
  return value_of(re, im, bound);
}

}  // namespace

structure_factor_value xray_structure_factor(const crystal& c, miller hkl, float s, structure_factor_workspace& w,
                                             std::ostream& listing) {
  grow_workspace(c, w);
  w.wrote_listing = false;
  if (s > 6.0f) return {};
  structure_factor_atom_sums(c, hkl, true, w, listing);
  fill_form_factors(c, &s, 1, w);
  return combine(c, w.a.data(), w.b.data(), w.magnitude.data(), w.sums, w.f.data());
}

structure_factor_value neutron_structure_factor(const crystal& c, miller hkl, structure_factor_workspace& w,
                                                std::ostream& listing) {
  // Lengths do not depend on the scattering angle: every reflection is
  // computed, with the same operator/atom sums as for X-rays.
  structure_factor_atom_sums(c, hkl, false, w, listing);
  return combine(c, w.a.data(), w.b.data(), w.magnitude.data(), w.sums, nullptr);
}

namespace {

// Whether every occupancy, f' and f'' is a finite number: then the sums of
// a reflection extinct by the centring (all 0) combine to F = 0 with phase
// 0 whatever the form factors.
bool finite_weights(const crystal& c) {
  for (const atom_site& a : c.atoms)
    if (!std::isfinite(a.occupancy)) return false;
  for (const chemical_type& t : c.types)
    if (!std::isfinite(t.f_prime) || !std::isfinite(t.f_double_prime)) return false;
  return true;
}

}  // namespace

void structure_factors_batch(const crystal& c, bool neutrons, std::span<const miller> hkl, std::span<const float> s,
                             structure_factor_workspace& w, std::span<structure_factor_value> out,
                             std::span<std::uint8_t> done) {
  const structure_factor_plan& p = w.plan;
  const std::size_t R = hkl.size();
  if (!plan_fits(p, c) || p.term_by_term) {
    std::fill(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(R), 0);
    return;
  }
  grow_workspace(c, w);
  atom_sums_batch(c, p, hkl, false, w, done.data());
  const std::size_t n = static_cast<std::size_t>(p.distinct);
  if (!finite_weights(c)) {
    // Reflection by reflection, as the one-reflection form combines them.
    for (std::size_t r = 0; r < R; ++r) {
      if (!done[r]) continue;
      if (!neutrons && s[r] > 6.0f) {
        out[r] = {};
        continue;
      }
      if (!neutrons) fill_form_factors(c, &s[r], 1, w);
      out[r] = combine(c, w.a.data() + r * n, w.b.data() + r * n, w.magnitude.data() + r * n, p.distinct,
                       neutrons ? nullptr : w.f.data());
    }
    return;
  }
  // The slots' s, their form factors, and the sums of every slot combined.
  const std::size_t used = w.used_slots;
  grow(w.slot_s, used), grow(w.slot_values, 3 * used);
  for (std::size_t u = 0; u < used; ++u) w.slot_s[u] = s[w.row_of_slot[u]];
  if (!neutrons) fill_form_factors(c, w.slot_s.data(), used, w);
  const float* SA = w.sums_by_slot.data();
  const float* SB = SA + n * used;
  const float* SM = SB + n * used;
  float* re = w.slot_values.data();
  float* im = re + used;
  float* bound = im + used;
  combine_sums(c, SA, SB, SM, used, p.distinct, neutrons ? nullptr : w.f.data(), re, im, bound);
  for (std::size_t r = 0; r < R; ++r) {
    if (!done[r]) continue;
    if ((!neutrons && s[r] > 6.0f) || w.extinct[r]) {
      out[r] = {};
      continue;
    }
    const std::size_t u = w.slot[r];
    out[r] = value_of(re[u], im[u], bound[u]);
  }
}

namespace {

// The type sums from the sums of the first na atoms.
void type_sums_of(const crystal& c, const float* A, const float* B, int32 na, std::span<std::complex<float>> sums) {
  std::fill(sums.begin(), sums.end(), std::complex<float>{});
  const int32 nt = static_cast<int32>(std::min(c.types.size(), sums.size()));
  for (int32 i = 0; i < na; ++i) {
    const int32 p = type_index(c.atoms[i], nt);
    if (p < 0) continue;
    const float occ = c.atoms[i].occupancy;
    sums[p] += std::complex<float>(A[i] * occ, c.sym.centrosymmetric ? 0.0f : B[i] * occ);
  }
}

}  // namespace

void structure_factor_type_sums(const crystal& c, miller hkl, structure_factor_workspace& w, std::ostream& listing,
                                std::span<std::complex<float>> sums) {
  structure_factor_atom_sums(c, hkl, true, w, listing);
  type_sums_of(c, w.a.data(), w.b.data(), w.sums, sums);
}

void structure_factor_type_sums_batch(const crystal& c, std::span<const miller> hkl, structure_factor_workspace& w,
                                      std::ostream& listing, std::span<std::complex<float>> sums) {
  const std::size_t nt = c.types.size(), R = hkl.size();
  const structure_factor_plan& p = w.plan;
  std::vector<std::uint8_t>& done = w.done;
  if (done.size() < R) done.resize(R);
  if (plan_fits(p, c) && !p.term_by_term) {
    grow_workspace(c, w);
    atom_sums_batch(c, p, hkl, false, w, done.data());
  } else {
    std::fill(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(R), 0);
  }
  const std::size_t n = static_cast<std::size_t>(p.distinct);
  for (std::size_t r = 0; r < R; ++r)
    if (done[r]) type_sums_of(c, w.a.data() + r * n, w.b.data() + r * n, p.distinct, sums.subspan(r * nt, nt));
  // The others one by one, where their warnings belong.
  for (std::size_t r = 0; r < R; ++r)
    if (!done[r]) structure_factor_type_sums(c, hkl[r], w, listing, sums.subspan(r * nt, nt));
}

structure_factor_value structure_factor_of_types(std::span<const std::complex<float>> sums, std::span<const float> f0,
                                                 std::span<const float> f_prime,
                                                 std::span<const float> f_double_prime) {
  std::complex<float> F{};
  for (std::size_t p = 0; p < sums.size(); ++p) {
    if (f0.empty()) {
      F += f_prime[p] * sums[p];
      continue;
    }
    const float f = std::max(0.0f, f0[p] + f_prime[p]);
    F += std::complex<float>(f, f_double_prime[p]) * sums[p];
  }
  return value_of(F.real(), F.imag());
}

}  // namespace korva

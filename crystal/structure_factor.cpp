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
    p.t_invariant.push_back(temperature_factor_invariant(c, a.beta) ? 1 : 0);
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
  p.all_invariant = std::all_of(p.t_invariant.begin(), p.t_invariant.end(), [](std::uint8_t v) { return v != 0; });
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

// Sums over the operators in their order: the order of the term-by-term
// sums, which values printed to more digits than single precision holds
// depend on.
float ordered_sum(const float* a, const float* b, std::size_t n) {
  float sum = 0;
  for (std::size_t o = 0; o < n; ++o) sum += a[o] * b[o];
  return sum;
}

float abs_sum(const float* a, std::size_t n) {
  float sum = 0;
  for (std::size_t o = 0; o < n; ++o) sum += std::fabs(a[o]);
  return sum;
}

// Round to the nearest integer (ties to even) for |t| below 2^22, in plain
// IEEE arithmetic so that every instruction set vectorises it.
inline float nearest_integer(float t) {
  constexpr float shift = 0x1.8p23f;
  return (t + shift) - shift;
}

// The sums through the plan.  Per operator: the transformed indices, the
// translation term and the factor of the centring copies; then, atom by
// atom, the phases under every operator (reduced to [-1/2, 1/2] turns
// before they become radians) and the temperature factors in arrays, whose
// cosines, sines and exponentials are taken a vector at a time.  False,
// with nothing written, when some quadratic form is below zero: the
// term-by-term form reports it.
bool atom_sums_planned(const crystal& c, const structure_factor_plan& p, miller hkl, structure_factor_workspace& w) {
  const std::size_t n = static_cast<std::size_t>(p.distinct);
  const std::size_t nops = p.rot.size();
  const std::size_t terms = n * nops;
  grow(w.phase, terms), grow(w.cos_phase, terms), grow(w.sin_phase, terms);
  grow(w.q, terms), grow(w.weight, terms), grow(w.op_terms, 11 * nops), grow(w.t_atom, n);
  const float fh = static_cast<float>(hkl.h), fk = static_cast<float>(hkl.k), fl = static_cast<float>(hkl.l);
  float* A = w.a.data();
  float* B = w.b.data();
  float* M = w.magnitude.data();
  w.sums = p.distinct;
  const auto extinct = [&] {
    std::fill(A, A + n, 0.0f);
    std::fill(B, B + n, 0.0f);
    std::fill(M, M + n, 0.0f);
    return true;
  };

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
  const float cf_all = p.shifts_invariant ? centring_factor(fh, fk, fl) : 1.0f;
  if (cf_all == 0.0f) return extinct();  // by the lattice centring

  float* HP = w.op_terms.data();
  float *KP = HP + nops, *LP = KP + nops, *HT = LP + nops, *CF = HT + nops;
  float *HH = CF + nops, *KK = HH + nops, *LL = KK + nops, *HK = LL + nops, *HL = HK + nops, *KL = HL + nops;
  bool any = false;
  for (std::size_t o = 0; o < nops; ++o) {
    const auto& r = p.rot[o];
    const std::int32_t ih = r[0] * hkl.h + r[3] * hkl.k + r[6] * hkl.l;
    const std::int32_t ik = r[1] * hkl.h + r[4] * hkl.k + r[7] * hkl.l;
    const std::int32_t il = r[2] * hkl.h + r[5] * hkl.k + r[8] * hkl.l;
    HP[o] = static_cast<float>(ih), KP[o] = static_cast<float>(ik), LP[o] = static_cast<float>(il);
    const auto& t = c.sym.ops[o].trans;
    HT[o] = fh * t[0] + fk * t[1] + fl * t[2];
    CF[o] = p.shifts_invariant ? cf_all : centring_factor(HP[o], KP[o], LP[o]);
    any = any || CF[o] != 0.0f;
    if (p.all_invariant) continue;
    const std::int64_t jh = ih, jk = ik, jl = il;
    HH[o] = static_cast<float>(jh * jh), KK[o] = static_cast<float>(jk * jk), LL[o] = static_cast<float>(jl * jl);
    HK[o] = static_cast<float>(2 * jh * jk), HL[o] = static_cast<float>(2 * jh * jl), KL[o] = static_cast<float>(2 * jk * jl);
  }
  if (!any) return extinct();

  float* q = w.q.data();
  float* weight = w.weight.data();
  float* turns = w.phase.data();
  // T of the atoms whose T is the same under every operator: once, with the
  // indices as they are, a vector of them at a time.
  float* t_atom = w.t_atom.data();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& b = c.atoms[i].beta;
    const float qa = p.t_invariant[i] ? b[0] * fh * fh + b[1] * fk * fk + b[2] * fl * fl + b[3] * 2.0f * fh * fk +
                                            b[4] * 2.0f * fh * fl + b[5] * 2.0f * fk * fl
                                      : 0.0f;
    if (qa < 0.0f) return false;
    t_atom[i] = -qa;
  }
  vector_math::exp(t_atom, t_atom, n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& b = c.atoms[i].beta;
    float* qi = q + i * nops;
    if (p.t_invariant[i]) {
      for (std::size_t o = 0; o < nops; ++o) weight[i * nops + o] = CF[o] * t_atom[i];
    } else {
      bool negative = false;
      for (std::size_t o = 0; o < nops; ++o) {
        qi[o] = -(b[0] * HH[o] + b[1] * KK[o] + b[2] * LL[o] + b[3] * HK[o] + b[4] * HL[o] + b[5] * KL[o]);
        negative = negative || qi[o] > 0.0f;
      }
      if (negative) return false;
      vector_math::exp(qi, qi, nops);
      for (std::size_t o = 0; o < nops; ++o) weight[i * nops + o] = CF[o] * qi[o];
    }
    const float x = p.x[i], y = p.y[i], z = p.z[i];
    float* ti = turns + i * nops;
    for (std::size_t o = 0; o < nops; ++o) {
      const float t = HP[o] * x + KP[o] * y + LP[o] * z + HT[o];
      ti[o] = two_pi * (t - nearest_integer(t));
    }
  }
  const bool centro = c.sym.centrosymmetric;
  if (centro)
    vector_math::cos(turns, w.cos_phase.data(), terms);
  else
    vector_math::cos_sin(turns, w.cos_phase.data(), w.sin_phase.data(), terms);

  for (std::size_t i = 0; i < n; ++i) {
    const float* wt = weight + i * nops;
    const float* cs = w.cos_phase.data() + i * nops;
    const float* sn = w.sin_phase.data() + i * nops;
    const float a = ordered_sum(wt, cs, nops), m = abs_sum(wt, nops), bsum = centro ? 0.0f : ordered_sum(wt, sn, nops);
    // The inversion-related half of the operators: centres at the origin,
    // so the cosine sums double and the sine sums cancel.
    A[i] = centro ? 2.0f * a : a;
    B[i] = bsum;
    M[i] = centro ? 2.0f * m : m;
  }
  return true;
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

// f0 + f' of every type at s, held at 0 from below, into w.f.  The four
// Gaussians of every type take their exponentials a vector at a time.
void fill_form_factors(const crystal& c, float s, structure_factor_workspace& w) {
  const std::size_t nt = c.types.size();
  if (w.gaussians.size() < 4 * nt) w.gaussians.resize(4 * nt);
  float* g = w.gaussians.data();
  const float s2 = s * s;
  for (std::size_t p = 0; p < nt; ++p) {
    const auto& ff = c.types[p].coef;
    for (std::size_t j = 0; j < 4; ++j) g[4 * p + j] = -ff[2 * j + 1] * s2;
  }
  vector_math::exp(g, g, 4 * nt);
  for (std::size_t p = 0; p < nt; ++p) {
    const auto& ff = c.types[p].coef;
    const float* e = g + 4 * p;
    // Beyond the Gaussian fit, the high-angle fit of ln f0.
    const float f0 = s <= ff[13] ? ff[0] * e[0] + ff[2] * e[1] + ff[4] * e[2] + ff[6] * e[3] + ff[8]
                                 : form_factor_f0(ff, s);
    w.f[p] = std::max(f0 + c.types[p].f_prime, 0.0f);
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

structure_factor_value xray_structure_factor(const crystal& c, miller hkl, float s, structure_factor_workspace& w,
                                             std::ostream& listing) {
  grow_workspace(c, w);
  w.wrote_listing = false;
  if (s > 6.0f) return {};
  structure_factor_atom_sums(c, hkl, true, w, listing);
  fill_form_factors(c, s, w);

  const float* A = w.a.data();
  const float* B = w.b.data();
  const int32 na = w.sums;
  const int32 nt = static_cast<int32>(c.types.size());
  float re = 0.0f, im = 0.0f, bound = 0.0f;
  // (f + i f'') (A + i B), weighted by the occupancy
  for (int32 i = 0; i < na; ++i) {
    const int32 p = type_index(c.atoms[i], nt);
    if (p < 0) continue;
    const float occ = c.atoms[i].occupancy;
    const float f = w.f[p], f2 = c.types[p].f_double_prime;
    bound += std::fabs(occ) * (std::fabs(f) + std::fabs(f2)) * w.magnitude[i];
    if (c.sym.centrosymmetric) {
      re += A[i] * occ * f;
      im += A[i] * occ * f2;
    } else {
      re += (f * A[i] - f2 * B[i]) * occ;
      im += (f2 * A[i] + f * B[i]) * occ;
    }
  }
  return value_of(re, im, bound);
}

structure_factor_value neutron_structure_factor(const crystal& c, miller hkl, structure_factor_workspace& w,
                                                std::ostream& listing) {
  // Lengths do not depend on the scattering angle: every reflection is
  // computed, with the same operator/atom sums as for X-rays.
  structure_factor_atom_sums(c, hkl, false, w, listing);

  const float* A = w.a.data();
  const float* B = w.b.data();
  const int32 na = w.sums;
  const int32 nt = static_cast<int32>(c.types.size());
  float re = 0.0f, im = 0.0f, bound = 0.0f;
  for (int32 i = 0; i < na; ++i) {
    const int32 p = type_index(c.atoms[i], nt);
    if (p < 0) continue;
    const float occ = c.atoms[i].occupancy;
    const float b = c.types[p].f_prime;
    bound += std::fabs(occ * b) * w.magnitude[i];
    if (c.sym.centrosymmetric) {
      re += A[i] * occ * b;
    } else {
      re += occ * A[i] * b;
      im += occ * B[i] * b;
    }
  }
  return value_of(re, im, bound);
}

void structure_factor_type_sums(const crystal& c, miller hkl, structure_factor_workspace& w, std::ostream& listing,
                                std::span<std::complex<float>> sums) {
  structure_factor_atom_sums(c, hkl, true, w, listing);
  std::fill(sums.begin(), sums.end(), std::complex<float>{});
  const int32 na = w.sums;
  const int32 nt = static_cast<int32>(std::min(c.types.size(), sums.size()));
  for (int32 i = 0; i < na; ++i) {
    const int32 p = type_index(c.atoms[i], nt);
    if (p < 0) continue;
    const float occ = c.atoms[i].occupancy;
    sums[p] += std::complex<float>(w.a[i] * occ, c.sym.centrosymmetric ? 0.0f : w.b[i] * occ);
  }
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

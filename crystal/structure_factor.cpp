// X-ray and neutron structure factors of the crystal.
#include "crystal/structure_factor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "crystal/form_factors.h"
#include "io/format.h"
#include "io/job_stop.h"

namespace korva {

namespace {

// 2 pi for the phases of the sums, one unit in the last place below two_pi;
// every listed structure factor depends on its bits, so it stays as it is.
constexpr float phase_two_pi = 6.283185f;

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

}  // namespace

void structure_factor_atom_sums(const crystal& c, miller hkl, bool with_values, structure_factor_workspace& w,
                                std::ostream& listing) {
  grow_workspace(c, w);
  const int32 na = static_cast<int32>(c.atoms.size());
  const bool centro = c.sym.centrosymmetric;
  float* A = w.a.data();
  float* B = w.b.data();
  std::fill(A, A + na, 0.0f);
  std::fill(B, B + na, 0.0f);
  w.wrote_listing = false;

  const float fh = static_cast<float>(hkl.h), fk = static_cast<float>(hkl.k), fl = static_cast<float>(hkl.l);
  for (const symmetry_operator& op : c.sym.ops) {
    const op_terms o = terms_of(op, fh, fk, fl);
    for (int32 i = 0; i < na; ++i) {
      const auto& x = c.atoms[i].xyz;
      const auto& b = c.atoms[i].beta;
      const float phi = phase_two_pi * (o.hp * x[0] + o.kp * x[1] + o.lp * x[2] + o.ht);
      const float q = b[0] * o.hh + b[1] * o.kk + b[2] * o.ll + b[3] * o.hk2 + b[4] * o.hl2 + b[5] * o.kl2;
      // exp(-q) can only exceed 1 for q below zero
      if (q < 0.0f) [[unlikely]] {
        w.wrote_listing = true;
        check_displacement(o, i + 1, b, q, with_values, listing);
      }
      const float T = std::exp(-q);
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
    for (int32 i = 0; i < na; ++i) A[i] = 2.0f * A[i];
  }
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

// f0 + f' of every type at s, held at 0 from below, into w.f.
void fill_form_factors(const crystal& c, float s, structure_factor_workspace& w) {
  const int32 nt = static_cast<int32>(c.types.size());
  for (int32 p = 0; p < nt; ++p) {
    float f = form_factor_f0(c.types[p].coef, s) + c.types[p].f_prime;
    if (f < 0.0f) f = 0.0f;
    w.f[p] = f;
  }
}

structure_factor_value value_of(float re, float im) {
  structure_factor_value v;
  v.modulus = std::sqrt(re * re + im * im);
  v.imag = im;
  v.phase = structure_factor_phase(re, im);
  return v;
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
  const int32 na = static_cast<int32>(c.atoms.size());
  const int32 nt = static_cast<int32>(c.types.size());
  float re = 0.0f, im = 0.0f;
  // (f + i f'') (A + i B), weighted by the occupancy
  for (int32 i = 0; i < na; ++i) {
    const int32 p = type_index(c.atoms[i], nt);
    if (p < 0) continue;
    const float occ = c.atoms[i].occupancy;
    const float f = w.f[p], f2 = c.types[p].f_double_prime;
    if (c.sym.centrosymmetric) {
      re += A[i] * occ * f;
      im += A[i] * occ * f2;
    } else {
      re += (f * A[i] - f2 * B[i]) * occ;
      im += (f2 * A[i] + f * B[i]) * occ;
    }
  }
  return value_of(re, im);
}

structure_factor_value neutron_structure_factor(const crystal& c, miller hkl, structure_factor_workspace& w,
                                                std::ostream& listing) {
  // Lengths do not depend on the scattering angle: every reflection is
  // computed, with the same operator/atom sums as for X-rays.
  structure_factor_atom_sums(c, hkl, false, w, listing);

  const float* A = w.a.data();
  const float* B = w.b.data();
  const int32 na = static_cast<int32>(c.atoms.size());
  const int32 nt = static_cast<int32>(c.types.size());
  float re = 0.0f, im = 0.0f;
  for (int32 i = 0; i < na; ++i) {
    const int32 p = type_index(c.atoms[i], nt);
    if (p < 0) continue;
    const float occ = c.atoms[i].occupancy;
    const float b = c.types[p].f_prime;
    if (c.sym.centrosymmetric) {
      re += A[i] * occ * b;
    } else {
      re += occ * A[i] * b;
      im += occ * B[i] * b;
    }
  }
  return value_of(re, im);
}

void structure_factor_type_sums(const crystal& c, miller hkl, structure_factor_workspace& w, std::ostream& listing,
                                std::span<std::complex<float>> sums) {
  structure_factor_atom_sums(c, hkl, true, w, listing);
  std::fill(sums.begin(), sums.end(), std::complex<float>{});
  const int32 na = static_cast<int32>(c.atoms.size());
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

// Cartesian vectors in double precision for the tests' own constructions
// (independent of the program's single-precision geometry).
#pragma once

#include <array>
#include <cmath>

#include "base/miller.h"

namespace korva::testing {

using vec = std::array<double, 3>;
constexpr double deg = M_PI / 180.0;

inline double dot(const vec& a, const vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline vec cross(const vec& a, const vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline vec add(const vec& a, const vec& b, double f = 1) {
  return {a[0] + f * b[0], a[1] + f * b[1], a[2] + f * b[2]};
}
inline vec scale(const vec& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }
inline double norm(const vec& a) { return std::sqrt(dot(a, a)); }
inline vec unit(const vec& a) { return scale(a, 1 / norm(a)); }

// Rotation of v by angle t about the axis, right-handed (Rodrigues).
inline vec rotate(const vec& v, const vec& axis, double t) {
  const vec n = unit(axis);
  return add(add(scale(v, std::cos(t)), cross(n, v), std::sin(t)), n, dot(n, v) * (1 - std::cos(t)));
}

inline vec as_vec(miller m) { return {double(m.h), double(m.k), double(m.l)}; }

// The unit vector along the part of r across h1.
inline vec across(const vec& r, const vec& h1) {
  const vec n = unit(h1);
  return unit(add(r, n, -dot(r, n)));
}

// An angle brought into (-180, 180].
inline double wrapped(double a) {
  a = std::fmod(a, 360.0);
  if (a > 180) a -= 360;
  if (a <= -180) a += 360;
  return a;
}

// The reciprocal lattice of a cell in a right-handed Cartesian frame: a
// along x, b in the xy plane; a* = b x c / V and its cyclic companions.
struct lattice {
  vec astar, bstar, cstar;
  lattice(double a, double b, double c, double al, double be, double ga) {
    const double ca = std::cos(al * deg), cb = std::cos(be * deg), cg = std::cos(ga * deg), sg = std::sin(ga * deg);
    const vec A{a, 0, 0}, B{b * cg, b * sg, 0};
    const double cy = (ca - cb * cg) / sg;
    const vec C{c * cb, c * cy, c * std::sqrt(1 - cb * cb - cy * cy)};
    const double V = dot(A, cross(B, C));
    astar = scale(cross(B, C), 1 / V), bstar = scale(cross(C, A), 1 / V), cstar = scale(cross(A, B), 1 / V);
  }
  vec of(const vec& hkl) const { return add(add(scale(astar, hkl[0]), bstar, hkl[1]), cstar, hkl[2]); }
};

}  // namespace korva::testing

// X-ray and neutron structure factors of the crystal.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "crystal/crystal.h"

namespace korva {

struct structure_factor_value {
  float modulus = 0;  // electrons (X-rays) or fm (neutrons)
  float phase = 0;    // radians, in [-0.001, 2 pi)
  float imag = 0;     // imaginary part
};

// What the sums of a crystal can share between reflections: its atoms
// without their lattice-centring copies, whose terms differ from the
// original's only by a phase that sums, over the copies, to 0 or to their
// number (so the centring is applied per operator, not per atom), and for
// each atom whether its temperature factor is the same under every
// operator (isotropic displacement, or any the whole group leaves
// unchanged), so that it is computed once per reflection.
struct structure_factor_plan {
  const crystal* of = nullptr;   // the crystal it was made for
  const atom_site* atoms_at = nullptr;  // and its atom list
  std::size_t atoms_all = 0;     // its atom list, copies included
  std::size_t ops = 0;           // its stored operators
  bool term_by_term = true;      // no plan: every atom under every operator
  int32 distinct = 0;            // atoms before the centring copies: the first of the list
  std::vector<float> x, y, z;    // their coordinates
  std::vector<float> b0, b1, b2, b3, b4, b5;  // their displacement parameters beta11 .. beta23
  std::vector<float> t_invariant;  // 1 where T does not depend on the operator, else 0
  std::vector<std::array<float, 3>> shifts;  // centring translations of the copies
  std::vector<std::array<std::int32_t, 9>> rot;  // the operators' rotations, integral
  bool all_invariant = false;     // every atom's T the same under every operator
  bool shifts_invariant = false;  // the rotations carry the shifts into each other
};

// Scratch of the sums, grown once and reused so the event loop does not
// allocate.  Each thread has its own, a cache line apart from the others.
struct alignas(64) structure_factor_workspace {
  std::vector<float> a, b;  // per atom: sums over the operators of T cos(phi) and T sin(phi)
  std::vector<float> magnitude;  // per atom: sums of |T| over the terms, the scale of their rounding
  int32 sums = 0;           // atoms with sums: the first of the list (copies folded in) or all
  std::vector<float> f;     // per type (and reflection of a batch): f0 + f' at its s
  bool wrote_listing = false;  // the last sums wrote a warning on the listing
  structure_factor_plan plan;  // set by prepare_structure_factors
  std::vector<float> phase, cos_phase, sin_phase, q;  // per operator and atom
  std::vector<float> centring;  // per reflection of a batch and operator: the factor of the centring copies
  std::vector<std::uint8_t> extinct;  // per reflection of a batch: extinct by the centring
  std::vector<std::uint8_t> done;     // per reflection of a batch: summed
  std::vector<std::uint32_t> slot;    // per reflection of a batch: its place in the arrays
  std::vector<std::uint32_t> row_of_slot;  // per place in the arrays: its reflection
  std::vector<float> sums_by_slot;    // per atom and place: the sums before they go to a, b and magnitude
  std::size_t used_slots = 0;         // places of the last batch
  std::vector<float> slot_s, slot_values;  // per place: s; re, im and bound of F
  std::vector<float> gaussians;  // per type: the exponentials of its four Gaussians
  std::vector<float> t_atom;    // per atom: T where it does not depend on the operator
  std::vector<float> op_terms;  // per operator: indices, translation term, products
};

// Makes the plan of c in w; every later sum with w and c uses it.  Without
// it (or after c changed), each sum makes a plan of its own.
void prepare_structure_factors(const crystal& c, structure_factor_workspace& w);

// X-ray structure factor of hkl at s = sin(theta)/lambda; 0 above s = 6.
// Throws job_stop when a displacement parameter makes the temperature
// factor exceed 1 (after the warning on the listing).
structure_factor_value xray_structure_factor(const crystal& c, miller hkl, float s, structure_factor_workspace& w,
                                             std::ostream& listing);

// Neutron structure factor of hkl with the lengths f_prime of the types.
structure_factor_value neutron_structure_factor(const crystal& c, miller hkl, structure_factor_workspace& w,
                                                std::ostream& listing);

// Structure factors of a batch of reflections, X-rays at their s or
// neutrons, as the two functions above give them, the phases, cosines and
// exponentials of the whole batch a vector at a time.  done[r] is 0 where
// a reflection needs its sums term by term (a quadratic form below zero,
// for the listing to report): the caller computes those one by one, in
// order.  Needs prepare_structure_factors; without it none is done.
void structure_factors_batch(const crystal& c, bool neutrons, std::span<const miller> hkl, std::span<const float> s,
                             structure_factor_workspace& w, std::span<structure_factor_value> out,
                             std::span<std::uint8_t> done);

// The sums A(i) and B(i) of the first w.sums atoms into w.a and w.b (A
// doubled and B left unused for a centrosymmetric group), each including the
// terms of its centring copies when the plan folds them in.  A quadratic form below zero is
// reported on the listing (with its value and that of T when with_values is
// set); one that makes T exceed 1 stops the job.
void structure_factor_atom_sums(const crystal& c, miller hkl, bool with_values, structure_factor_workspace& w,
                                std::ostream& listing);

// The structure factor split by chemical type, for a reflection met at
// many energies: for each type t, S_t = the sum over its atoms of the
// occupancy times A + iB, into sums (one per type).  Then F is the sum over
// the types of (f_t + i f''_t) S_t with f_t = max(0, f0_t(s) + f'_t), or of
// b_t S_t for neutrons, whatever the energy.
void structure_factor_type_sums(const crystal& c, miller hkl, structure_factor_workspace& w, std::ostream& listing,
                                std::span<std::complex<float>> sums);

// The same for a batch of reflections, the sums of reflection r at
// r * types; the phases, cosines and exponentials of the whole batch a
// vector at a time.
void structure_factor_type_sums_batch(const crystal& c, std::span<const miller> hkl, structure_factor_workspace& w,
                                      std::ostream& listing, std::span<std::complex<float>> sums);

// F from the type sums: with the form factors f0 of the types at the
// reflection's s and f' and f'' (X-rays, f'' ignored when absent), or with
// the lengths b in f_prime (neutrons: f0 empty).
structure_factor_value structure_factor_of_types(std::span<const std::complex<float>> sums, std::span<const float> f0,
                                                 std::span<const float> f_prime,
                                                 std::span<const float> f_double_prime);

// Phase of re + i im in [-0.001, 2 pi), with the exact values 0, pi and
// +-pi/2 when one part is exactly zero.
float structure_factor_phase(float re, float im);

}  // namespace korva

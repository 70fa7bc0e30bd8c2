// The crystal: cell and reciprocal metric, symmetry, chemical types and the
// atom list, with the quantities derived from them.  The job reader fills
// the structure as the job file gives it; the crystal setup completes it,
// and from then on the calculation only reads it.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/miller.h"
#include "base/units.h"

namespace korva {

// Lattice constants as read: Angstrom and degrees.
struct lattice_constants {
  float a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
};

// Reciprocal metric G*: a*^2, b*^2, c*^2, a*b*cos(gamma*), a*c*cos(beta*),
// b*c*cos(alpha*).  Vectors are given by their reciprocal-lattice
// coordinates.
struct reciprocal_metric {
  float g[6] = {};
  // |h|^2 = h' G* h, 1/Angstrom^2.
  float norm2(float h, float k, float l) const {
    return h * h * g[0] + k * k * g[1] + l * l * g[2] + 2.0f * h * k * g[3] + 2.0f * h * l * g[4] +
           2.0f * k * l * g[5];
  }
  // sin(theta)/lambda = |h|/2 of a reflection: the one formula of every s
  // that selects a form factor, so that a reflection has one s wherever it
  // is met.
  float sin_theta_over_lambda(miller m) const {
    return std::sqrt(norm2(static_cast<float>(m.h), static_cast<float>(m.k), static_cast<float>(m.l))) / 2.0f;
  }
  // G* h: the covector whose product with another vector is h . v.
  std::array<float, 3> times(float h, float k, float l) const {
    return {g[0] * h + g[3] * k + g[4] * l, g[3] * h + g[1] * k + g[5] * l, g[4] * h + g[5] * k + g[2] * l};
  }
};

// Direct and reciprocal cell.
struct cell_metrics {
  float vol = 0, rvol = 0;                             // Angstrom^3 and its inverse
  float astar = 0, bstar = 0, cstar = 0;               // 1/Angstrom
  float cos_alphas = 0, cos_betas = 0, cos_gammas = 0;  // cosines of the reciprocal angles
  reciprocal_metric metric;
};

// One symmetry operator x' = R x + t (row r of R gives new coordinate r;
// t in fractions of the cell edges).
struct symmetry_operator {
  float rot[3][3] = {};
  float trans[3] = {};
};

// The stored operators of the space group: lattice-centring translations
// are applied to the atoms instead, and for a centrosymmetric group the
// half related by the inversion at the origin is left out.
struct symmetry {
  int32 number = 0;                        // space-group number; above 230 read from the job
  std::string name;                        // symbol; its first letter is the lattice letter
  bool centrosymmetric = false;
  int32 centring = 1;                      // lattice points per cell: 2 for A, B, C, I; 4 for F
  std::vector<symmetry_operator> ops;      // 1..24
  // 1 = the inversion completes the operator list, 2 = it does not (the
  // divisor of the cell counts).
  int32 centro_code() const { return centrosymmetric ? 1 : 2; }
};

constexpr int32 max_symmetry_operators = 24;

// Sin(theta)/lambda grid of the tabulated form factor: 0, 0.05, ..., 6.0.
constexpr int32 form_factor_grid_points = 121;

// One chemical type of the job.
struct chemical_type {
  // Up to 4 characters, case-sensitive, trailing blanks dropped; the tables
  // spell theirs in 4 blank-padded characters.
  std::string symbol;
  int32 z = 0;                                // atomic number
  // X-ray form factor: a1 b1 .. a4 b4 c of the four-Gaussian fit, p0..p3 of
  // the high-angle fit of ln f0, and the upper sin(theta)/lambda of the
  // Gaussian fit.
  std::array<float, 14> coef{};
  float f_prime = 0;         // X-rays: f'; neutrons: coherent scattering length b (fm)
  float f_double_prime = 0;  // X-rays: f''
  float per_cell = 0;        // atoms of this type in the unit cell
  std::array<float, form_factor_grid_points> f0_grid{};  // f0 on the grid; neutrons: b in element 0
};

// One atom of the list: the type number is a real as read (its integral
// part selects the type), the displacement parameters are kept both as
// beta-ij and as U-ij after setup.
struct atom_site {
  float type = 0;
  float occupancy = 0;
  std::array<float, 3> xyz{};
  std::array<float, 6> beta{};  // beta11 beta22 beta33 beta12 beta13 beta23
  std::array<float, 6> u{};     // U11 U22 U33 U12 U13 U23, Angstrom^2
};

struct crystal {
  lattice_constants cell;
  symmetry sym;
  std::vector<chemical_type> types;
  std::vector<atom_site> atoms;  // after the centring expansion
  bool u_given = false;          // the atom lines give U-ij rather than beta-ij

  // Completed by the setup.
  cell_metrics metrics;
  float f000 = 0;
  float density = 0;  // g/cm^3
  float mu = 0;       // linear absorption coefficient, 1/cm (0 for neutrons)
  bool some_f2_zero = false;  // some type has f'' exactly 0
};

}  // namespace korva

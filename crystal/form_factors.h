// X-ray form factors: the built-in table, the lookup of a chemical type,
// and f0 at a given sin(theta)/lambda.
#pragma once

#include <array>
#include <ostream>
#include <string>

#include "crystal/crystal.h"

namespace korva {

// One row of the X-ray table: symbol (4 characters, blank-padded,
// case-sensitive), atomic number, the nine coefficients of the four-Gaussian
// fit and the four of the high-angle fit of ln f0 (a1 b1 .. a4 b4 c p0 p1 p2
// p3), f' and f'' for Cu, Mo and Ag K-alpha, and the upper sin(theta)/lambda
// limit of the Gaussian fit.
struct form_factor_entry {
  char symbol[5];
  int32 z;
  float coef[13];
  float disp[6];  // f'Cu f''Cu f'Mo f''Mo f'Ag f''Ag
  float smax;
};

constexpr int32 form_factor_table_size = 211;
extern const std::array<form_factor_entry, form_factor_table_size> form_factor_table;

// Fills the atomic number and form-factor coefficients of the type from its
// symbol and, for the anodes "Cu", "Mo" and "Ag", its f' and f''; any other
// radiation keeps the values of the job file.  Throws job_stop for a symbol
// the table does not hold.
void lookup_form_factor(chemical_type& type, const std::string& anode);

// f0 at s = sin(theta)/lambda: Gaussian fit up to the limit coef[13],
// high-angle fit above it.  Callers keep s at or below 6.0.
float form_factor_f0(const std::array<float, 14>& coef, float s);

// The Gaussian fit's f0 from its four exponentials e[j] = exp(-coef[2j+1] s^2),
// for callers that take the exponentials of many s at once.
inline float form_factor_f0_of_gaussians(const std::array<float, 14>& coef, const float* e) {
  return coef[0] * e[0] + coef[2] * e[1] + coef[4] * e[2] + coef[6] * e[3] + coef[8];
}

}  // namespace korva

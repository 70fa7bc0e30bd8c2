// X-ray form factors: table lookup of a chemical type and f0(sin(theta)/lambda).
#include "crystal/form_factors.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "crystal/symbols.h"
#include "io/job_stop.h"

namespace korva {

namespace {

// Column of f' in the dispersion terms for the tabulated tube lines; -1 for
// any other radiation.
int dispersion_column(const std::string& anode) {
  const std::string_view an = std::string_view(anode).substr(0, 2);
  return an == "Cu" ? 0 : an == "Mo" ? 2 : an == "Ag" ? 4 : -1;
}

}  // namespace

void lookup_form_factor(chemical_type& type, const std::string& anode) {
  std::string sym = type.symbol;
  sym.resize(4, ' ');
  for (const form_factor_entry& e : form_factor_table) {
    if (sym != std::string_view(e.symbol, 4)) continue;
    type.z = e.z;
    std::copy(e.coef, e.coef + 13, type.coef.begin());
    type.coef[13] = e.smax;
    // Any other line keeps the f' and f'' of the job file.
    const int col = dispersion_column(anode);
    if (col >= 0) {
      type.f_prime = e.disp[col];
      type.f_double_prime = e.disp[col + 1];
    }
    return;
  }
  job_stop stop(R"(" The chemical symbol: ",A4," does not correspond to an"," atom/ion name",/,)"
                R"(" given in the Table 6.1.1.4 of the Internatio","nal Tables for Crystallography,",/,)"
                R"(" Vol. C, p. 500 - 502")",
                {sym});
  const std::string hint = element_spellings(
      sym, form_factor_table_size, [](int32 k) { return std::string(form_factor_table[k].symbol, 4); },
      [](int32 k) { return form_factor_table[k].z; });
  if (!hint.empty()) stop.then(R"(" The table spells this element: ",A)", {hint});
  throw stop;
}

float form_factor_f0(const std::array<float, 14>& ff, float s) {
  const float s2 = s * s;
  if (s <= ff[13]) {
    const float e[4] = {std::exp(-ff[1] * s2), std::exp(-ff[3] * s2), std::exp(-ff[5] * s2), std::exp(-ff[7] * s2)};
    return form_factor_f0_of_gaussians(ff, e);
  }
  return std::exp(ff[9] + ff[10] * s + 0.1f * ff[11] * s2 + 0.01f * ff[12] * s2 * s);
}

}  // namespace korva

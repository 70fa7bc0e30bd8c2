// Linear absorption coefficient and density of the crystal.
#pragma once

#include <ostream>
#include <vector>

#include "crystal/crystal.h"

namespace korva {

// Atomic absorption data for Z = 1..83 (row Z-1): five triples (C, D, e)
// followed by the atomic weight A.  The mass absorption coefficient is
// C lambda^3 - D lambda^4 (cm^2/g, lambda in A) on the range ending at the
// edge wavelength e; triples beyond an element's last range are 0, and from
// Z = 64 on the first triple is empty.
extern const float absorption_table[83][16];
// Standard atomic weights for Z = 1..92 (element Z-1), g/mol.
extern const float atomic_weight[92];

struct absorption_and_density {
  float mu = 0;       // 1/cm; 1 when it cannot be calculated
  float density = 0;  // g/cm^3; 0 when a weight is unknown
};

// X-rays: mu at wavelength lambda (A) and density of the cell of volume vol
// (A^3) holding the types' per_cell atoms.  What cannot be calculated is
// reported on the listing.
absorption_and_density xray_absorption(const std::vector<chemical_type>& types, float lambda, float vol,
                                       std::ostream& listing);
// Neutrons: density only (mu stays 0).
float neutron_density(const std::vector<chemical_type>& types, float vol, std::ostream& listing);

}  // namespace korva

// Expansion of the atom list by the lattice-centring translations, so the
// structure-factor sums can run over the stored operators alone.
#pragma once

#include <string>
#include <vector>

#include "crystal/crystal.h"

namespace korva {

// Appends one shifted copy of every atom per centring vector of the lattice
// named by the first letter of sg_name (I, A, B, C: one vector; F: three;
// P, R and anything else: none).
void expand_centring(std::vector<atom_site>& atoms, const std::string& sg_name);

}  // namespace korva

// Built-in space-group table and the loading of one group's operators.
#pragma once

#include <ostream>

#include "crystal/crystal.h"

namespace korva {

// One space group as tabulated: centring translations are not stored (the
// lattice letter of the name stands for them); for centrosymmetric groups
// only the half not related by the inversion at the origin is stored.
struct space_group_entry {
  char name[31];        // 30 characters, blank-padded
  int32 count;          // stored operators, 1..24
  int32 code;           // 1 = non-centrosymmetric, 2 = centrosymmetric
  float rot[24][3][3];  // row r gives new coordinate r
  float tra[24][3];     // six decimals; snapped to fractions on loading
};

// Groups 1..230 at index number-1 (generated into space_group_table.cpp).
extern const space_group_entry space_group_table[230];

// The symmetry of group 1..230, with its translations snapped to exact
// fractions; prints the header line and the operator list on the listing.
// Throws job_stop for a number outside the table.
symmetry load_space_group(int32 number, std::ostream& listing);

// Lattice points per cell from the lattice letter of a space-group symbol.
int32 centring_multiplicity(const std::string& sg_name);

}  // namespace korva

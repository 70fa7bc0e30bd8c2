// Coherent neutron scattering lengths and the lookup of a chemical type.
#pragma once

#include <array>
#include <ostream>

#include "crystal/crystal.h"

namespace korva {

// Coherent scattering length b (fm) of element Z = index + 1; 0 where no
// value is known.
struct scattering_length_entry {
  char symbol[5];
  float b;
};

constexpr int32 scattering_length_table_size = 92;
extern const std::array<scattering_length_entry, scattering_length_table_size> scattering_length_table;

// Fills the atomic number of the type from its symbol; its length f_prime
// keeps a non-zero value of the job file, otherwise takes the table's (an
// unknown length is reported on the listing).  Throws job_stop for a symbol
// the table does not hold.
void lookup_scattering_length(chemical_type& type, std::ostream& listing);

}  // namespace korva

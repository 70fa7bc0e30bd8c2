// Quantities of the crystal that follow from its cell, atoms and types:
// the reciprocal cell and metric, both conventions of the displacement
// parameters, the tabulated form factors and F000.
#pragma once

#include "crystal/crystal.h"

namespace korva {

// Direct and reciprocal cell, and the reciprocal angles in degrees.
// Throws job_stop when the constants describe no cell.
cell_metrics compute_cell_metrics(const lattice_constants& cell, float recip_deg[3]);

// Fills U-ij from beta-ij, or beta-ij from U-ij when the job gives U.
void convert_displacements(crystal& c);

// f0 of every type on the sin(theta)/lambda grid (neutrons: b in element
// 0), whether some f'' is exactly 0, and F000.
void tabulate_form_factors(crystal& c, bool neutrons);

}  // namespace korva

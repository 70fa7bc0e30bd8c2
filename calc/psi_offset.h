// Psi offset between the diffractometer's zero and the reference direction.
#pragma once

#include "crystal/crystal.h"

namespace korva {

// PsiD (degrees, in [-180, 180]): the psi of the reference direction
// (x, y, z) (reciprocal-lattice coordinates) in the frame given by the phi
// and chi angles of the primary hkl under the orientation matrix ub
// (ub[i][j] = element (i+1, j+1)).  A primary or reference vector of
// length 0 gives 0.
float psi_offset(const float ub[3][3], miller hkl, float x, float y, float z);

}  // namespace korva

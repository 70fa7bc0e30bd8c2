// Lattice centring applied to the atom list.
#include "crystal/centring.h"

#include <cstddef>

namespace korva {

namespace {

// The first n atoms appended once more, shifted by v.  Shifted components
// are not reduced into the cell; the phases do not care.
void append_block(std::vector<atom_site>& atoms, std::size_t n, const float v[3]) {
  for (std::size_t i = 0; i < n; ++i) {
    atom_site copy = atoms[i];
    for (int k = 0; k < 3; ++k)
      if (v[k] != 0.0f) copy.xyz[k] = atoms[i].xyz[k] + v[k];
    atoms.push_back(copy);
  }
}

}  // namespace

void expand_centring(std::vector<atom_site>& atoms, const std::string& sg_name) {
  static const float v_i[3] = {0.5f, 0.5f, 0.5f};
  static const float v_a[3] = {0.0f, 0.5f, 0.5f};
  static const float v_b[3] = {0.5f, 0.0f, 0.5f};
  static const float v_c[3] = {0.5f, 0.5f, 0.0f};

  const char letter = sg_name.empty() ? ' ' : sg_name[0];
  const std::size_t n = atoms.size();
  if (n == 0) return;

  const float* single = nullptr;
  if (letter == 'I') single = v_i;
  else if (letter == 'A') single = v_a;
  else if (letter == 'B') single = v_b;
  else if (letter == 'C') single = v_c;

  if (single) {
    atoms.reserve(2 * n);
    append_block(atoms, n, single);
  } else if (letter == 'F') {
    atoms.reserve(4 * n);
    append_block(atoms, n, v_c);
    append_block(atoms, n, v_b);
    append_block(atoms, n, v_a);
  }
}

}  // namespace korva

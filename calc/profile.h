// The calculated psi-scan profile: the line of each event and their sum on
// the grid of psi steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "calc/calculation.h"
#include "calc/event_intensity.h"

namespace korva {

// One side of an event's line, a pseudo-Voigt of half width w.
struct side_shape {
  float sig = 0;  // sigma of the Gaussian of half width w, degrees
  float G = 0;    // peak height of the unit-area Gaussian, 1/degree
  float L = 0;    // peak height of the unit-area Lorentzian, 1/degree
  float w = 0;    // half width at half maximum, degrees
  float n = 0;    // factor that makes both sides meet at the peak
};

// The line of one event: both sides, the Lorentzian share eta, and the
// widths of the interference term.
struct line_shape {
  side_shape in;   // side toward the partner event
  side_shape out;  // side away from it
  float eta = 0;   // Lorentzian share of the pseudo-Voigt
  float wi = 0;    // width of the interference term on the inner side, degrees
  float wo = 0;    // on the outer side, degrees
};

// What the profile needs of the two events of one lattice point.
struct profile_line {
  line_shape shape;
  float psi_io = 0;    // psi of the i-o event, degrees
  float psi_oi = 0;    // psi of the o-i event, degrees
  float beta_deg = 0;  // half-angle between them: an inner side ends at the partner, degrees
  float U = 0;         // excitation integrated over psi, cps times degrees
  float S = 0;         // decrease integrated over psi, cps times degrees
  float iprim_red = 0;          // I-prim of the pass over path_factor, cps
  float triplet_phase_rad = 0;  // phase of the interference term, radians
  float Pint = 0;               // polarisation factor of the interference term
};

// The profile line of the events of one lattice point; false when they are
// too weak for the profile or carry nothing.
bool profile_line_of(const calculation_input& in, const pass_radiation& rad, const event_geometry& g,
                     const event_intensity& e, profile_line& line);
// The same for many lattice points at once, their shapes a vector of lines
// at a time: kept[i] says whether lines[i] was written (as
// profile_line_of would write it).
void profile_lines_of(const calculation_input& in, const pass_radiation& rad,
                      std::span<const event_geometry* const> events, std::span<const event_intensity> e,
                      std::span<profile_line> lines, std::span<std::uint8_t> kept);

// The profile is summed by threads in stretches of consecutive points: the
// number of stretches for a grid of points and that many lines (0 when
// there is nothing to sum).
int32 profile_stretches(std::size_t points, std::size_t lines, int threads);
// Adds the lines of every run, in order, to the points of one stretch: each
// point receives them in that order, whichever thread sums it.
void add_lines_to_stretch(std::vector<float>& aint, std::span<const float> grid_psi, const scan_settings& scan,
                          float path_factor, std::span<const std::vector<profile_line>* const> runs, int32 stretch,
                          int32 stretches);

// Adds the two events of one lattice point to the profile, alone.
void add_to_profile(calculated_profile& profile, const calculation_input& in, const pass_radiation& rad,
                    const primary_pass& prim, const event_geometry& g, const event_intensity& e);

// The psi of every point of the grid.
std::vector<float> profile_grid_psi(const scan_settings& scan);

// A zeroed profile of nstep + 1 points; throws job_stop when it cannot be
// held.
std::vector<float> allocate_profile(int32 nstep, float fill);

}  // namespace korva

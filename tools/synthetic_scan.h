// Synthetic measured scans: a job's own calculated psi-scan, moved by a psi
// offset, with a constant background and counting noise from a fixed seed,
// written in the layout of one of the scan-file readers, together with
// reference reflections whose integrated intensities give back a chosen
// incident intensity.  Every file made here says that it is synthetic.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/crystal_setup.h"
#include "driver/job.h"
#include "measured/measured_scan.h"

namespace korva::synth {

// numbered and columns are the layouts of korva --scan, for any radiation: raw
// counts in the counting time (numbered scans with a drifting monitor), no
// reference reflections.
enum class scan_layout { cad4, cad4_obs, hasylab, hasylab_obs, neutron, numbered, columns };

// "cad4", "cad4-obs", "hasylab", "hasylab-obs", "neutron", "numbered",
// "columns"; false when the
// name is none of them.
bool layout_from_name(const std::string& name, scan_layout& layout);
const char* layout_name(scan_layout layout);

struct scan_settings_in {
  scan_layout layout = scan_layout::cad4;
  // Incident intensity (of the first line of a tube), counts per cm^2 and
  // second; 0: the radiation's default.
  float i0 = 0;
  float background = 0;      // constant background, cps
  float psi_offset = 0;      // degrees: the measured psi is the calculated one plus this
  std::uint32_t seed = 1;    // of the counting noise
  float counting_time = 10;  // seconds per psi point
  int every = 1;             // every n-th point of the profile grid is measured
  bool range_given = false;  // measured psi range; otherwise the job's
  float psi_from = 0, psi_to = 0;
  float polarisation = 1;  // beam polarisation P written in synchrotron records
  // Reference reflections; for a HASYLAB file without any, those the job
  // lists after the scan-file line.
  std::vector<miller> references;
  std::string source = "job";  // named in the header
};

// One reference reflection as written, with the estimate the reader will
// take from it.
struct written_reference {
  miller hkl;
  float theta = 0;      // degrees, as written
  float i_omega = 0;    // as the reader will take it
  float i0 = 0;         // the I0 estimate that record gives
  bool counts = false;  // enters the reader's scale sum
  int32 speed = 0;      // CAD-4 speed code
};

struct synthetic_scan {
  std::string text;  // the scan file
  float i0 = 0;      // incident intensity used
  int32 points = 0;  // psi points written
  int32 speed = 0;   // CAD-4 speed code of the scan points
  std::vector<written_reference> references;
  std::vector<std::string> warnings;
};

// Thrown when the job cannot be calculated or the scan cannot be written.
struct synth_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The scan file for the job text (file names in the job are not opened).
synthetic_scan synthesise_scan(const std::string& job_text, const scan_settings_in& s);

// Counting noise that is the same on every platform: uniform numbers built
// from the raw 32-bit outputs of std::mt19937, Poisson numbers by
// multiplication of uniforms below a mean of 30 and by transformed
// rejection (Hoermann's PTRS) above.
double uniform01(std::mt19937& g);
std::int64_t poisson(std::mt19937& g, double mean);

}  // namespace korva::synth

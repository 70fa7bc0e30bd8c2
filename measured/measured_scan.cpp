// Opening of the measured scan file named in the job.
#include "measured/measured_scan.h"

#include <cstdio>

#include "io/format.h"
#include "io/job_stop.h"
#include "io/text.h"

namespace korva {

measured_scan open_scan_file(const std::string& scanfile, const std::string& path, std::vector<float> aintm,
                             std::ostream& listing) {
  measured_scan m;
  m.aintm = std::move(aintm);
  const std::string name = io::trim_right(scanfile);
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f)
    throw job_stop(R"(/,/,5X,A,/," there is no such file or directory, or the file is empty,",/," check your input!")",
                   {scanfile});
  std::fclose(f);
  m.named = true;
  io::write(listing, R"(" Calculation of the scale factor using the reference"," reflections of the file:",/,3X,A72)",
            {scanfile});
  m.meas_max = 0;
  m.meas_min = 1.0e6f;
  // No reader fills the measured profile yet: the file is checked and left
  // unread, so its scan cannot be compared.
  m.used = false;
  return m;
}

}  // namespace korva

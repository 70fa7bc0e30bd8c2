// The readers of the three scan-file kinds.  Each reads the whole open
// file, fills the measured profile with its extremes, the measured I-prim
// and the background, turns the reference reflections into incident-
// intensity estimates with their listing table, and leaves the scan unused
// (with a message) when no point of the primary reflection fits the job.
// A line or record that cannot be read is skipped; the rest of the file is
// read.  Only a structure-factor stop (job_stop) ends the job.
#pragma once

#include <ostream>

#include "io/lines.h"
#include "measured/measured_scan.h"

namespace korva {

// CAD-4 diffractometer files (X-ray tube); free_format: the "obs" layout.
void read_cad4_file(io::line_source& file, bool free_format, const scan_reader_input& in, measured_scan& m,
                    std::ostream& listing);

// HASYLAB beamline files (synchrotron); free_format: the "obs" layout.
void read_hasylab_file(io::line_source& file, bool free_format, const scan_reader_input& in, measured_scan& m,
                       std::ostream& listing);

// Neutron files (free format).
void read_neutron_file(io::line_source& file, const scan_reader_input& in, measured_scan& m, std::ostream& listing);

}  // namespace korva

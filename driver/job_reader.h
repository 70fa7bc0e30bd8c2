// The job-file reader: the lines of the job file in their order.
#pragma once

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "driver/job.h"
#include "io/lines.h"

namespace korva {

// Job-file reader, in the order of the file; each step throws job_stop with
// the listing text of the read error or check that fails.
void read_title_and_plotfile(io::line_source& in, std::ostream& listing, job& j);
std::FILE* open_plotfile(const std::string& plotfile, const std::filesystem::path& work_dir);
void read_crystal_and_beam(io::line_source& in, job& j);  // lines 3 to 7
void read_symmetry(io::line_source& in, std::ostream& listing, job& j);
void read_species(io::line_source& in, std::ostream& listing, job& j);
void read_atoms(io::line_source& in, job& j);
void read_primary(io::line_source& in, job& j);
void read_orientation(io::line_source& in, std::ostream& listing, job& j);

// The reference reflections (up to 100 lines of h k l, ended by a line
// whose first value is 999 or by the end of the file) and the line of eight
// values that follows a 999 line or the hundredth entry.
void read_hasylab_lines(io::line_source& in, hasylab_job_lines& h);

// The job at another wavelength, as if line 4 had given it: behind a
// monochromator its Bragg angle, the band and the default incident
// intensity follow.  Throws job_stop for a tube's fixed lines, a wavelength
// outside 0 to 100 Angstrom, or one the monochromator cannot reflect.
void set_wavelength(job& j, float lambda);

// Lines 3 to the end: every step above after the plot-file name, in order.
void read_rest_of_job(io::line_source& in, std::ostream& listing, job& j);

}  // namespace korva

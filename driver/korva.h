// The job routine: one job, its phases in their fixed order, and the
// names and checks the job's files and sizes need.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "base/experiment.h"
#include "calc/event_table.h"
#include "calc/profile_table.h"
#include "calc/results.h"
#include "driver/crystal_setup.h"
#include "driver/job.h"
#include "driver/modern_scan.h"
#include "io/lines.h"
#include "io/run_clock.h"
#include "measured/measured_scan.h"
#include "plot/diagram.h"
#include "plot/html_page.h"

namespace korva {

// The program's version: the first line of every listing (padded to 45
// characters there) and what korva --version prints.
inline constexpr const char* program_version = "KORVA-99, Version 01.2 (4. 4. 2001)";

// The results of a job that ran to its end, as tables, for a caller in the
// same process (the Python module).
struct job_tables {
  event_table events;
  profile_table profile;
};

// Streams and the clock of one run.
struct run_streams {
  io::line_source& job_file;
  std::ostream& listing;
  clock_source clock = system_clock_reading;
  std::string version;  // text of the banner, up to 45 characters
  // Folder the job's file names are taken relative to; empty: the current one.
  std::filesystem::path work_dir;
  // Warnings for a job that goes on (standard error); none when null, so
  // the listing stays exactly as it is.
  std::ostream* warnings = nullptr;
  // Threads of the calculation; the listing and files do not depend on it.
  int threads = 1;
  // A terminal that hears how far a long job has come; none when null.
  std::ostream* progress = nullptr;
  // Paths of the event table and of the profile as CSV, taken as given
  // (not in work_dir: they come from the command line); empty: none.
  std::string events_csv{};
  std::string profile_csv{};
  // Path of the HTML page of the scan (korva --html), taken as given; empty: none.
  std::string html{};
  // Receives the job's tables when it runs to its end; none when null.
  job_tables* tables = nullptr;
  // Where psi = 0 lies; the default unless given.
  azimuth_reference psi_zero{};
  // A measured scan as an instrument wrote it, fitted to the calculation
  // (korva --scan); none when its path is empty.
  modern_scan_request scan{};
};

// Runs one job: reads the job file, writes the listing, the profile file
// and the plot file, and the CSV files asked for (none when the job stops).  Returns the exit status of the program: 0 when the
// job ran to its end, 1 when it stopped on an error (the listing says why).
// calfile receives the name of the profile file: empty when the job names
// none (it stopped before, or the name would come from no plain file); the
// second form forgets it.
int run_job(run_streams& io, std::string& calfile);
int run_job(run_streams& io);

// The listing text of a stop as one line for standard error: its lines
// trimmed with runs of blanks made one, empty lines dropped.  A line joins
// the one before it with "; ", or with a blank where that one ends in a
// punctuation mark or is a single word (a file name, "or").
std::string stop_in_one_line(const std::string& text);

// A file written whole or not at all: one cut short is removed, so that
// nobody takes it for complete.  False when it could not be written.
bool write_whole_file(const std::string& path, const std::function<void(std::ostream&)>& write);

// Refuses a job whose psi grid or event search is too large to finish in
// reasonable memory and time, before any of it is done (throws job_stop).
void check_work(const job& j);

// Number of scan steps of the psi range; -1 when it cannot be held.
int32 scan_steps(const scan_settings& scan);

// A file name of the job as a path in the work folder.
std::string path_in(const std::filesystem::path& work_dir, const std::string& name);

// Name of the profile file, built from the scan-file name or, without one,
// the plot-file name (names as the job gives them).
std::string make_calfile(const std::string& scanfile, const std::string& plotfile);

// What the diagram shows, gathered from the job, the calculation and the
// measured scan.
diagram_input diagram_input_of(const experiment& exp, const scan_constants& consts, const calculation_result& calc,
                               const measured_scan& meas);

// What the HTML page shows: the diagram's profiles and the events the
// listing lists (as the event table holds them); the title is the job's.
// measured_unit names the unit of the measured values.
scan_page_input scan_page_input_of(const diagram_input& d, const std::string& title, const event_table& events,
                                   const std::string& measured_unit);


}  // namespace korva

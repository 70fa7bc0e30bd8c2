// Runs one job in-process with a fixed clock, for exact listings in tests.
// Each job gets a scratch folder of its own; the job's files land there
// without the process changing its working directory.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/text.h"
#include "driver/job.h"
#include "driver/crystal_setup.h"
#include "driver/job_reader.h"
#include "driver/korva.h"

namespace korva::testing {

inline clock_reading fixed_clock() { return {2001, 4, 4, 10, 0, 0, 0}; }

struct job_result {
  std::string listing;
  int status = 0;
  std::string calfile;
  std::string warnings;  // what the job wrote to standard error
};

// Runs the job text with its file names taken relative to dir (created
// when missing), on the given number of threads.
inline job_result run_test_job(const std::string& job_text, const std::filesystem::path& dir, int threads = 1) {
  std::filesystem::create_directories(dir);
  std::istringstream in(job_text);
  std::ostringstream out;
  io::line_source src(&in);
  std::ostringstream warnings;
  run_streams streams{src, out, fixed_clock, program_version, dir, &warnings};
  streams.threads = threads;
  std::string calfile;
  job_result r;
  r.status = korva::run_job(streams, calfile);
  r.listing = out.str();
  r.warnings = warnings.str();
  r.calfile = calfile;
  return r;
}

// A job read and set up in-process, ready for the calculation routines and
// the scan readers: no plot file is opened and the listing is discarded.
struct prepared_job {
  job j;
  crystal_setup_result setup;
};

inline prepared_job prepare_job(const std::string& job_text) {
  prepared_job p;
  std::istringstream text(job_text);
  io::line_source in(&text);
  std::ostringstream listing;
  read_title_and_plotfile(in, listing, p.j);
  read_rest_of_job(in, listing, p.j);
  p.j.exp.scan.nstep = scan_steps(p.j.exp.scan);
  p.setup = setup_crystal(p.j, listing);
  return p;
}

// What was written to a scratch file, read back from its start; the file
// is closed.
inline std::string read_back_and_close(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The scratch folders of this test program, removed when it ends (kept
// when KORVA_KEEP_SCRATCH=1, to look at what a test wrote).
struct scratch_folders {
  std::mutex lock;
  std::vector<std::filesystem::path> dirs;
  ~scratch_folders() {
    const char* keep = std::getenv("KORVA_KEEP_SCRATCH");
    if (keep != nullptr && std::string(keep) == "1") return;
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};

// A fresh folder for one test: unique per process and per call, so test
// programs that CTest runs in parallel never share one.
inline std::filesystem::path scratch_dir(const std::string& name) {
  static std::atomic<int> serial{0};
  static scratch_folders folders;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korva_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + "_" + name);
  std::filesystem::remove_all(dir);
  const std::lock_guard<std::mutex> guard(folders.lock);
  folders.dirs.push_back(dir);
  return dir;
}

// A job run in-process with its event and profile tables, in a scratch
// folder of its own; psi = 0 along the part across h1 of ref when given.
struct tabled_run {
  int status = 0;
  std::string listing;
  job_tables tables;
  std::filesystem::path dir;
};

inline tabled_run run_tabled(const std::string& job_text, std::optional<miller> ref, const std::string& name) {
  tabled_run r;
  r.dir = scratch_dir(name);
  std::filesystem::create_directories(r.dir);
  std::istringstream in(job_text);
  std::ostringstream out, warnings;
  io::line_source src(&in);
  run_streams streams{src, out, fixed_clock, program_version, r.dir, &warnings};
  streams.tables = &r.tables;
  if (ref) streams.psi_zero = {true, *ref};
  r.status = run_job(streams);
  r.listing = out.str();
  return r;
}

}  // namespace korva::testing

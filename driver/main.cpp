// Program entry: one job from standard input, the listing on standard output.
#include <iostream>
#include <string>

#include "driver/job.h"

int main() {
  std::ios::sync_with_stdio(false);
  korva::io::line_source job_file(&std::cin);
  korva::run_streams streams{job_file, std::cout, korva::system_clock_reading, std::string(45, ' '), {}, &std::cerr};
  streams.version = korva::pad("KORVA-99, Version 01.2 (4. 4. 2001)", 45);
  std::string calfile;
  const int status = korva::run_job(streams, calfile);
  std::cout.flush();
  return status;
}

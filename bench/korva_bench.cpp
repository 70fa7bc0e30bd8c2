// Benchmarks: the kernels of the calculation (one structure factor, one
// event's line over the grid, the profile file), whole jobs run in-process
// (the examples and the jobs of this folder) and psi-energy maps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/text.h"
#include "calc/calculation.h"
#include "calc/comparison.h"
#include "calc/event_intensity.h"
#include "calc/event_search.h"
#include "calc/primary_intensity.h"
#include "calc/profile.h"
#include "calc/profile_file.h"
#include "calc/reference_direction.h"
#include "driver/job.h"
#include "driver/korva.h"
#include "driver/map_job.h"
#include "io/job_stop.h"
#include "measured/measured_scan.h"
#include "tests/job_runner.h"

namespace {

using namespace korva;

const std::filesystem::path source_dir = KORVA_SOURCE_DIR;

using testing::fixed_clock;
using testing::prepare_job;
using testing::prepared_job;
using testing::read_file;

// A job file of the source tree read and set up as the job routine does it.
prepared_job prepare(const std::filesystem::path& file) { return prepare_job(read_file(file)); }

// ---- kernels --------------------------------------------------------------

// X-ray structure factor of one reflection of the garnet (160 atoms of the
// cell from four atom lines) and of silicon.
void structure_factor(benchmark::State& state, const char* file, miller hkl) {
  const prepared_job p = prepare(source_dir / file);
  const crystal& c = p.setup.cryst;
  const float s = std::sqrt(c.metrics.metric.norm2(static_cast<float>(hkl.h), static_cast<float>(hkl.k),
                                                   static_cast<float>(hkl.l))) / 2.0f;
  structure_factor_workspace w;
  std::ostringstream listing;
  for (auto _ : state) {
    const structure_factor_value v = xray_structure_factor(c, hkl, s, w, listing);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK_CAPTURE(structure_factor, garnet_6_4_2, "bench/garnet_yag_cu.job", miller{6, 4, 2});
BENCHMARK_CAPTURE(structure_factor, si_3_1_1, "examples/si222_cu.job", miller{3, 1, 1});

// The two events of one lattice point over the whole grid: an event of
// the first pass, taken from the listing of the search, its geometry
// rebuilt from the listed values.
void event_over_grid(benchmark::State& state, const char* file, int nnn, float zsw) {
  prepared_job p = prepare(source_dir / file);
  scan_settings& scan = p.j.exp.scan;
  scan.nnn = nnn;
  scan.zsw = scan.zsw_in = zsw;
  scan.nstep = scan_steps(scan);
  const float i0 = p.j.exp.radiation.i0;
  const calculation_input in{p.setup.cryst, p.j.exp, p.setup.consts, i0};
  const pass_radiation rad = radiation_of_pass(in.exp.radiation, 1, i0);
  const primary_pass prim = compute_primary_pass(in, rad);
  const reference_direction ref = find_reference_direction(in);
  calculated_profile search_profile;
  search_profile.aint = allocate_profile(scan.nstep, 0.0f);
  calculation_context ctx(scan, 1);
  std::ostringstream listing;
  const pass_events ev = search_events(in, ref, rad, prim, search_profile, ctx, listing);
  if (ev.listed.empty()) {
    state.SkipWithError("no listed event");
    return;
  }
  const event_record& r = ev.listed[ev.listed.size() / 2];
  event_geometry g;
  g.h2_perp = std::sqrt(r.plot.h2_perp2);
  g.z_off = in.consts.inv_d1 / 2.0f - r.plot.h1_dot_h2 * in.consts.d1;
  g.beta_deg = r.beta_deg;
  g.beta_rad = r.beta_deg / rad_to_deg;
  g.cos_beta = std::cos(g.beta_rad);
  g.theta2_rad = r.theta2_rad, g.theta3_rad = r.theta3_rad;
  g.sin_theta2 = std::sin(r.theta2_rad), g.sin_theta3 = std::sin(r.theta3_rad);
  g.f2 = r.f2, g.phase2_rad = r.phase2_rad, g.f3 = r.f3, g.phase3_rad = r.phase3_rad;
  g.psi_io = r.side == sphere_side::in_out ? r.psi : r.psi + 2.0f * r.beta_deg;
  g.psi_oi = g.psi_io - 2.0f * r.beta_deg;
  const event_intensity e = compute_event_intensity(in, rad, prim, g);
  calculated_profile profile;
  profile.aint = allocate_profile(scan.nstep, 0.0f);
  for (auto _ : state) {
    add_to_profile(profile, in, rad, prim, g, e);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(scan.nstep + 1);
}
BENCHMARK_CAPTURE(event_over_grid, si_no_interference_z30, "examples/si222_cu.job", 0, 30.0f);
BENCHMARK_CAPTURE(event_over_grid, si_interference_z30, "examples/si222_cu.job", 2, 30.0f);
BENCHMARK_CAPTURE(event_over_grid, si_no_interference_z1000, "examples/si222_cu.job", 0, 1000.0f);

// The profile file of a 360-degree scan at 100 steps per degree.
void profile_file(benchmark::State& state) {
  scan_settings scan;
  scan.psia = -180.0f, scan.psie = 180.0f, scan.zsw = scan.zsw_in = 100.0f;
  scan.nstep = 36000;
  calculated_profile profile;
  profile.aint.resize(static_cast<std::size_t>(scan.nstep) + 1);
  for (std::size_t j = 0; j < profile.aint.size(); ++j)
    profile.aint[j] = 30.0f + 5.0f * std::sin(0.01f * static_cast<float>(j));
  measured_scan meas;
  meas.aintm.assign(profile.aint.size(), missing_measurement);
  const std::filesystem::path dir = testing::scratch_dir("profile_file");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "profile.cal").string();
  std::ostringstream listing;
  for (auto _ : state) write_profile_file("profile.cal", path, scan, profile, meas, listing);
  state.counters["points"] = static_cast<double>(scan.nstep + 1);
}
BENCHMARK(profile_file)->Unit(benchmark::kMillisecond);

// The psi shift of a scan measured at three points of a fine grid (50000
// steps per degree over 3 degrees): 100001 shifts are tried, each over the
// measured points only.
void shift_search(benchmark::State& state) {
  const prepared_job p = prepare(source_dir / "examples/nacl_neutron_scan.job");
  experiment x = p.j.exp;
  x.scan.psia = 28.0f, x.scan.psie = 31.0f, x.scan.zsw = x.scan.zsw_in = 50000.0f;
  x.scan.nstep = 150000;
  const calculation_input in{p.setup.cryst, x, p.setup.consts, 1.0f};
  calculated_profile profile;
  profile.aint.assign(static_cast<std::size_t>(x.scan.nstep) + 1, 100.0f);
  profile.calc_max = 100.0f;
  measured_scan meas;
  meas.used = true;
  meas.aintm.assign(profile.aint.size(), missing_measurement);
  for (std::size_t j : {50000u, 75000u, 100000u}) meas.aintm[j] = 50.0f;
  meas.meas_max = 90.0f;
  for (auto _ : state) benchmark::DoNotOptimize(compare_scans(in, profile, meas));
  state.counters["shifts"] = 100001;
}
BENCHMARK(shift_search)->Unit(benchmark::kMillisecond);

// ---- whole jobs -----------------------------------------------------------

// One job in-process with its listing in memory, its files in a scratch
// folder of its own (with the measured scan it names, when it has one), on
// the threads given by the benchmark's argument.
void whole_job(benchmark::State& state, const char* folder, const char* name) {
  const std::filesystem::path src = source_dir / folder;
  const std::string text = read_file(src / (std::string(name) + ".job"));
  const std::filesystem::path dir = testing::scratch_dir(name);
  std::filesystem::create_directories(dir);
  for (const char* ext : {".dat", ".obs"}) {
    const auto scan = src / (std::string(name) + ext);
    if (std::filesystem::exists(scan))
      std::filesystem::copy_file(scan, dir / (std::string(name) + ext),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  for (auto _ : state) {
    std::istringstream in(text);
    io::line_source lines(&in);
    std::ostringstream listing, warnings;
    run_streams streams{lines, listing, fixed_clock, "KORVA bench", dir, &warnings};
    streams.threads = static_cast<int>(state.range(0));
    const int status = run_job(streams);
    if (status != 0) state.SkipWithError("the job stopped");
    benchmark::DoNotOptimize(listing);
  }
}

// One thread and every core.
#define KORVA_JOB(folder, name)                                                                        \
  BENCHMARK_CAPTURE(whole_job, name, folder, #name)                                                    \
      ->ArgName("threads")                                                                             \
      ->Arg(1)                                                                                         \
      ->Arg(default_thread_count())                                                                    \
      ->Unit(benchmark::kMillisecond)                                                                  \
      ->MeasureProcessCPUTime()                                                                        \
      ->UseRealTime()

KORVA_JOB("examples", si222_cu);
KORVA_JOB("examples", si222_cu_sym);
KORVA_JOB("examples", si222_cu_cad4);
KORVA_JOB("examples", si222_sync);
KORVA_JOB("examples", si222_sync_hasylab);
KORVA_JOB("examples", gaas200_mo);
KORVA_JOB("examples", al2o3_ag);
KORVA_JOB("examples", nacl_neutron);
KORVA_JOB("examples", nacl_neutron_scan);
KORVA_JOB("examples", si_neutron);
KORVA_JOB("bench", garnet_yag_cu);
KORVA_JOB("bench", garnet_yag_mo);
KORVA_JOB("bench", p1_large_cu);
KORVA_JOB("bench", ortho_002_z10);
KORVA_JOB("bench", ortho_002_z100);
KORVA_JOB("bench", ortho_002_z1000);
KORVA_JOB("bench", cubic_80_cu)->Iterations(1);
// The single energy of each map below, for the time per energy.
KORVA_JOB("bench", si002_sync);
KORVA_JOB("bench", garnet_yag_sync);
KORVA_JOB("bench", cubic_20_sync);
KORVA_JOB("bench", p1_large_sync);
KORVA_JOB("bench", gan_001_sync);
KORVA_JOB("bench", rutile_001_sync);

// ---- psi-energy maps --------------------------------------------------------

// The map of a job of this folder over an energy grid, as korva-map makes
// it (events and clean windows; the CSV files are not written), on the
// threads given by the benchmark's argument.  per_energy is the wall time
// per grid energy, to set against the whole job at one energy above.
void map_over_grid(benchmark::State& state, const char* file, map_grid grid, bool fixed_dispersion) {
  const std::string text = read_file(source_dir / file);
  std::istringstream in(text);
  io::line_source lines(&in);
  const job j = read_job_only(lines);
  map_request r;
  r.energies_kev = grid_energies(grid);
  r.fixed_dispersion = fixed_dispersion;
  r.threads = static_cast<int>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    try {
      const psi_energy_map m = map_of_job(j, r);
      events = m.events.size();
      benchmark::DoNotOptimize(m.events.data());
    } catch (const job_stop& stop) {
      state.SkipWithError(stop.listing_text().c_str());
      break;
    }
  }
  const double n = static_cast<double>(r.energies_kev.size());
  state.counters["energies"] = n;
  state.counters["events"] = static_cast<double>(events);
  state.counters["per_energy"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Registered by name: psi_energy_map is the map's own type here.
benchmark::internal::Benchmark* map_case(const char* name, const char* file, map_grid grid, bool fixed = false) {
  return benchmark::RegisterBenchmark(name, map_over_grid, file, grid, fixed)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(2)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

// 4 to 12 keV in 10 eV steps; 6 to 10 keV in 50 eV steps; 4 to 12 keV in 100 eV steps.
constexpr map_grid grid_801{false, 4.0, 12.0, 0.01};
constexpr map_grid grid_81_mid{false, 6.0, 10.0, 0.05};
constexpr map_grid grid_81_wide{false, 4.0, 12.0, 0.1};

[[maybe_unused]] const bool maps_registered = [] {
  map_case("psi_energy_map/si002_801", "bench/si002_sync.job", grid_801);
  map_case("psi_energy_map/si002_801_fixed", "bench/si002_sync.job", grid_801, true);
  map_case("psi_energy_map/garnet_yag_801", "bench/garnet_yag_sync.job", grid_801);
  map_case("psi_energy_map/cubic_20_801", "bench/cubic_20_sync.job", grid_801)->Iterations(1);
  map_case("psi_energy_map/p1_large_81", "bench/p1_large_sync.job", grid_81_wide)->Iterations(1);
  map_case("psi_energy_map/gan_001_81", "bench/gan_001_sync.job", grid_81_mid);
  map_case("psi_energy_map/rutile_001_81", "bench/rutile_001_sync.job", grid_81_mid);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();

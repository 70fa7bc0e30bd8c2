// Where psi = 0 lies: the azimuth reference against a double-precision
// construction of the reciprocal lattice made here from the cell alone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "double_vectors.h"
#include "job_runner.h"

namespace korva {
namespace {

using testing::read_file;
using testing::scratch_dir;
using namespace korva::testing;

// Signed angle from the part across h1 of r1 to that of r2, counted from
// r1 toward r1 x h1, degrees.
double angle_between(const lattice& L, const vec& h1, miller r1, miller r2) {
  const vec h = L.of(h1), u1 = across(L.of(as_vec(r1)), h), u2 = across(L.of(as_vec(r2)), h);
  return std::atan2(dot(cross(u1, u2), scale(unit(h), -1)), dot(u1, u2)) / deg;
}

struct job_case {
  const char* file;  // below the source folder
  double cell[6];
  miller h1;
};

// The example and two hand-written jobs: cubic, hexagonal, monoclinic.
const job_case jobs[] = {
    {"examples/si222_cu.job", {5.43102, 5.43102, 5.43102, 90, 90, 90}, {2, 2, 2}},
    {"tests/cif/quartz_hand.job", {4.9134, 4.9134, 5.4052, 90, 90, 120}, {1, 0, 1}},
    {"tests/cif/zro2_hand.job", {5.1507, 5.2028, 5.3156, 90, 99.194, 90}, {0, 2, 0}},
};

std::string job_text(const job_case& j) { return read_file(std::string(KORVA_SOURCE_DIR) + "/" + j.file); }

// Events by pass, h2 and side.
using event_key = std::tuple<int32, int32, int32, int32, std::string>;
std::map<event_key, double> psi_by_event(const event_table& t) {
  std::map<event_key, double> m;
  for (std::size_t i = 0; i < t.rows(); ++i) m[{t.pass[i], t.h2[i], t.k2[i], t.l2[i], t.side[i]}] = t.psi_deg[i];
  return m;
}

// Every event moves by minus the angle from one reference to the other:
// psi counts from the reference toward r x h1.
TEST(AzimuthReference, EventsMoveByTheAngleBetweenTheReferences) {
  const miller refs[][3] = {{{1, 0, 0}, {0, 1, 0}, {1, 2, -4}},
                            {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                            {{1, 0, 0}, {0, 0, 1}, {1, 1, 1}}};
  for (std::size_t c = 0; c < std::size(jobs); ++c) {
    const job_case& j = jobs[c];
    SCOPED_TRACE(j.file);
    const lattice L(j.cell[0], j.cell[1], j.cell[2], j.cell[3], j.cell[4], j.cell[5]);
    const std::string text = job_text(j);
    const tabled_run first = run_tabled(text, refs[c][0], "first");
    ASSERT_EQ(first.status, 0) << first.listing;
    const auto psi1 = psi_by_event(first.tables.events);
    ASSERT_GT(psi1.size(), 20u);
    for (int k = 1; k < 3; ++k) {
      const miller r2 = refs[c][k];
      SCOPED_TRACE(::testing::Message() << "reference " << r2.h << " " << r2.k << " " << r2.l);
      const double delta = angle_between(L, as_vec(j.h1), refs[c][0], r2);
      EXPECT_GT(std::fabs(delta), 5.0);
      const tabled_run second = run_tabled(text, r2, "second");
      ASSERT_EQ(second.status, 0);
      const auto psi2 = psi_by_event(second.tables.events);
      EXPECT_EQ(psi2.size(), psi1.size());
      for (const auto& [key, p1] : psi1) {
        const auto it = psi2.find(key);
        ASSERT_NE(it, psi2.end());
        EXPECT_NEAR(wrapped(it->second - (p1 - delta)), 0.0, 1e-3)
            << std::get<1>(key) << " " << std::get<2>(key) << " " << std::get<3>(key) << " " << std::get<4>(key);
      }
    }
  }
}

// The stated sense in space: with psi = 0 the part of the reference across
// h1 points from the axis toward the Ewald sphere's centre (the incident
// beam's source side), and the crystal turns right-handed about h1 as psi
// grows.  Each h2 then lies on the sphere at its listed psi, inside just
// before an i-o event and outside just after it, the reverse for o-i.
TEST(AzimuthReference, EventsLieOnTheEwaldSphereForTheStatedSense) {
  const miller refs[] = {{1, 2, -4}, {1, 1, 0}, {1, 1, 1}};
  for (std::size_t c = 0; c < std::size(jobs); ++c) {
    const job_case& j = jobs[c];
    SCOPED_TRACE(j.file);
    const lattice L(j.cell[0], j.cell[1], j.cell[2], j.cell[3], j.cell[4], j.cell[5]);
    const tabled_run r = run_tabled(job_text(j), refs[c], "sphere");
    ASSERT_EQ(r.status, 0);
    const event_table& t = r.tables.events;
    const vec h1 = L.of(as_vec(j.h1)), n = unit(h1), u = across(L.of(as_vec(refs[c])), h1);
    int checked = 0;
    for (std::size_t i = 0; i < t.rows(); ++i) {
      if (t.beta_deg[i] < 0.05) continue;  // nearly tangential: the two crossings merge
      const double lam = t.wavelength_A[i], sin_t = lam * norm(h1) / 2;
      const vec centre = add(scale(n, norm(h1) / 2), u, std::sqrt(1 - sin_t * sin_t) / lam);
      const vec h2 = L.of({double(t.h2[i]), double(t.k2[i]), double(t.l2[i])});
      const auto outside = [&](double psi) { return norm(add(rotate(h2, n, psi * deg), centre, -1)) - 1 / lam; };
      const double w = 0.005;  // degrees
      const double before = outside(t.psi_deg[i] - w), after = outside(t.psi_deg[i] + w);
      SCOPED_TRACE(::testing::Message() << t.h2[i] << " " << t.k2[i] << " " << t.l2[i] << " " << t.side[i] << " at "
                                      << t.psi_deg[i]);
      if (t.side[i] == "i-o") {
        EXPECT_LT(before, 0.0);
        EXPECT_GT(after, 0.0);
      } else {
        EXPECT_GT(before, 0.0);
        EXPECT_LT(after, 0.0);
      }
      ++checked;
    }
    EXPECT_GT(checked, 20);
  }
}

// Giving the default direction as a reflection changes nothing: in the
// cubic example it is integral and every output stays byte for byte; in
// quartz it is -1/2 1 0, given as -1 2 0.
TEST(AzimuthReference, DefaultDirectionGivenAsAReflection) {
  {
    const std::string text = job_text(jobs[0]);
    const tabled_run def = run_tabled(text, std::nullopt, "default");
    const tabled_run given = run_tabled(text, miller{-1, 1, 0}, "given");
    ASSERT_EQ(def.status, 0);
    EXPECT_NE(def.listing.find(" Reference direction       : -1.0  1.0  0.0\n"), std::string::npos);
    EXPECT_EQ(given.listing, def.listing);
    for (const char* f : {"si222_cu.ps", "si222_cu.cal"})
      EXPECT_EQ(read_file(given.dir / f), read_file(def.dir / f)) << f;
  }
  {
    const std::string text = job_text(jobs[1]);
    const tabled_run def = run_tabled(text, std::nullopt, "default");
    const tabled_run given = run_tabled(text, miller{-1, 2, 0}, "given");
    EXPECT_NE(def.listing.find(" Reference direction       : -0.5  1.0  0.0"), std::string::npos);
    EXPECT_NE(given.listing.find(" Reference direction       : -1.0  2.0  0.0"), std::string::npos);
    const auto a = psi_by_event(def.tables.events), b = psi_by_event(given.tables.events);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [key, p] : a) EXPECT_NEAR(wrapped(b.at(key) - p), 0.0, 1e-4);
  }
}

// With an orientation matrix psi is the diffractometer's: the reference
// only moves PsiD, and the events stay where they are.
TEST(AzimuthReference, OrientationMatrixKeepsTheDiffractometersPsi) {
  // U B for silicon turned by 30 degrees about 1 2 3 (rows of the matrix).
  const double a = 5.43102;
  const vec axis = unit({1, 2, 3});
  std::ostringstream ub;
  ub.precision(9);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      vec e{0, 0, 0};
      e[col] = 1 / a;
      ub << rotate(e, axis, 30 * deg)[row] << (col < 2 ? " " : "\n");
    }
  }
  const std::string text = job_text(jobs[0]) + ub.str();
  const tabled_run first = run_tabled(text, miller{1, 0, 0}, "ub_first");
  const tabled_run second = run_tabled(text, miller{1, 2, -4}, "ub_second");
  ASSERT_EQ(first.status, 0) << first.listing;
  ASSERT_EQ(second.status, 0);
  const auto psid = [](const std::string& listing) {
    const std::string label = "PsiD =";
    return std::stod(listing.substr(listing.find(label) + label.size(), 8));
  };
  const lattice L(a, a, a, 90, 90, 90);
  EXPECT_NEAR(wrapped(psid(second.listing) - psid(first.listing)),
              angle_between(L, as_vec(jobs[0].h1), {1, 0, 0}, {1, 2, -4}), 0.02);
  const auto p1 = psi_by_event(first.tables.events), p2 = psi_by_event(second.tables.events);
  ASSERT_EQ(p1.size(), p2.size());
  for (const auto& [key, p] : p1) EXPECT_NEAR(wrapped(p2.at(key) - p), 0.0, 1e-3);
}

// A reference along h1, or 0 0 0, sets no psi = 0: the job stops with
// status 1 before the setup report, and says why.
TEST(AzimuthReference, ReferenceAlongThePrimaryIsRefused) {
  const std::string text = job_text(jobs[0]);
  for (const miller m : {miller{0, 0, 0}, miller{1, 1, 1}, miller{-4, -4, -4}, miller{2, 2, 2}}) {
    SCOPED_TRACE(::testing::Message() << m.h << " " << m.k << " " << m.l);
    const tabled_run r = run_tabled(text, m, "refused");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.listing.find(" is 0 0 0 or parallel to the primary reflection   2   2   2\n"), std::string::npos)
        << r.listing;
    EXPECT_EQ(r.listing.find("Multiple diffraction events"), std::string::npos);
  }
}

// A reflection whose indices do not fit the reference line's fields is
// named on a line of its own, and the line shows the direction used.
TEST(AzimuthReference, LargeIndicesGetALineOfTheirOwn) {
  const tabled_run r = run_tabled(job_text(jobs[0]), miller{1000, 0, 0}, "large");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.listing.find(" Reference direction       :  1.0 -0.5 -0.5\n"
                           " Psi=0 difference between diffractometer and reference direction: PsiD =    0.00\n"
                           " Psi = 0 along the part across h1 of the reflection    1000       0       0\n"),
            std::string::npos);
}

// The option of the program: three integers, else the usage and status 1.
TEST(AzimuthReference, ProgramOption) {
  const auto dir = scratch_dir("option");
  std::filesystem::create_directories(dir);
  struct row {
    const char* args;
    int status;
    const char* err;  // what standard error begins with
  };
  const row rows[] = {{"--azimuth-reference 1 x 0", 1, "korva: --azimuth-reference needs three integer indices"},
                      {"--azimuth-reference 1 0", 1, "korva: --azimuth-reference needs three integer indices"},
                      {"--azimuth-reference 1 1 1", 1, "korva: The azimuth reference 1 1 1 is 0 0 0 or parallel"},
                      {"--threads 1 --azimuth-reference -1 1 0", 0, ""}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.args);
    const auto err = dir / "err.txt";
    const std::string cmd = "cd '" + dir.string() + "' && " + KORVA_BINARY + " " + r.args + " < '" +
                            KORVA_SOURCE_DIR + "/examples/si222_cu.job' > /dev/null 2> '" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), r.status);
    EXPECT_TRUE(read_file(err).starts_with(r.err)) << read_file(err);
  }
  const auto out = dir / "help.txt";
  ASSERT_EQ(std::system((std::string(KORVA_BINARY) + " --help > '" + out.string() + "'").c_str()), 0);
  EXPECT_NE(read_file(out).find("--azimuth-reference H K L"), std::string::npos);
}

}  // namespace
}  // namespace korva

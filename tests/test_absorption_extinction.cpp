// Sphere absorption factor A* and primary-extinction factor y: the built-in
// tables and their bilinear lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "crystal/primary_extinction.h"
#include "crystal/sphere_absorption.h"

namespace korva {
namespace {

// 1-based row r, column for theta in degrees (a multiple of 5).
float astar(int r, int theta) { return sphere_absorption_table[r - 1][theta / 5]; }
// 1-based row r in ascending x (x = 0.1 (r - 1)); the table runs downwards.
float ytab(int r, int theta) { return primary_extinction_table[extinction_rows - r][theta / 5]; }

// One unit of the fourth significant digit of v.
double unit4(double v) { return std::pow(10.0, std::floor(std::log10(v)) - 3); }

// Simpson's rule for f on [a, b] with n (even) intervals.
template <class F>
double simpson(F f, double a, double b, int n) {
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * f(a + i * h);
  return sum * h / 3;
}

// Along a chord through the sphere (radius 1) the volume weights the
// half-length u by 3 u^2 on [0, 1].  At theta = 0 the paths in and out add
// up to the chord, a + b = L; at theta = 90 the beam leaves the way it came,
// b = a, with a uniform on [0, L].

// Mean transmission at theta = 0: T = 6/k^3 (1 - exp(-k)(1 + k + k^2/2)),
// k = 2 mu R.
double transmission_0(double mur) {
  const double k = 2 * mur;
  return 6 / (k * k * k) * (1 - std::exp(-k) * (1 + k + 0.5 * k * k));
}
// Mean transmission at theta = 90: 3/4 Int_0^2 exp(-c t)(1 - t^2/4) dt, c = 2 mu R.
double transmission_90(double mur) {
  const double c = 2 * mur, e = std::exp(-2 * c);
  return 0.75 * ((1 - e) / c - 0.25 * (2 - e * (4 * c * c + 4 * c + 2)) / (c * c * c));
}
// y at theta = 0: the mean of J0^2(2 x sqrt(t (L - t))) along a chord is
// (1/2xL) Int_0^2xL J0, which over the volume gives
// 3/(2z) Int_0^z J0(v) (1 - v^2/z^2) dv with z = 4x.
double extinction_0(double x) {
  const double z = 4 * x;
  auto f = [&](double v) { return std::cyl_bessel_j(0.0, v) * (1 - v * v / (z * z)); };
  return 1.5 / z * simpson(f, 0, z, 4000);
}
// y at theta = 90: 3/4 Int_0^2 J0^2(2 x t) (1 - t^2/4) dt.
double extinction_90(double x) {
  auto f = [&](double t) {
    const double j = std::cyl_bessel_j(0.0, 2 * x * t);
    return j * j * (1 - 0.25 * t * t);
  };
  return 0.75 * simpson(f, 0, 2, 4000);
}

TEST(Absorption, KnownRows) {
  struct row { int r; float mur; double t0, t45, t90; };
  const row rows[] = {
      {1, 0.0f, 1, 1, 1},
      {2, 0.1f, 1.161, 1.159, 1.156},
      {11, 1.0f, 4.124, 3.505, 3.008},
      {51, 5.0f, 167.1, 26.36, 13.4},
      {101, 10.0f, 1333, 60.44, 26.7},
      {102, 10.5f, 1544, 63.91, 28.03},
      {144, 31.5f, 41670, 211.4, 84.01},
  };
  for (const row& k : rows) {
    const double want[3] = {k.t0, k.t45, k.t90};
    const int theta[3] = {0, 45, 90};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "mu R " << k.mur << " theta " << theta[i]);
      const double tol = unit4(want[i]) * 1.0001;
      EXPECT_NEAR(astar(k.r, theta[i]), want[i], tol);
      // On a grid point the lookup returns the entry (up to float rounding
      // of the weights).
      EXPECT_NEAR(sphere_absorption(k.mur, static_cast<float>(theta[i])), want[i], tol);
    }
  }
}

TEST(Absorption, TableShape) {
  const auto& t = sphere_absorption_table;
  for (int c = 0; c < 19; ++c) EXPECT_EQ(t[0][c], 1.0f);
  for (int r = 0; r < 144; ++r)
    for (int c = 0; c < 19; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r + 1 << " column " << c + 1);
      if (c > 0) {
        EXPECT_LE(t[r][c], t[r][c - 1]);  // not rising with theta
      }
      if (r > 0) {
        EXPECT_GE(t[r][c], t[r - 1][c]);  // not falling with mu R
      }
    }
}

TEST(Absorption, Interpolation) {
  for (float theta : {0.0f, 12.5f, 45.0f, 90.0f}) EXPECT_FLOAT_EQ(sphere_absorption(0.0f, theta), 1.0f);
  EXPECT_FLOAT_EQ(sphere_absorption(1.0f, 45.0f), 3.505f);
  EXPECT_NEAR(sphere_absorption(1.0f, 47.5f), 0.5f * (astar(11, 45) + astar(11, 50)), 1e-4);
  // Both steps in mu R: w = 0.7 between 9.9 and 10.0, w = 0.4 between 10.0 and 10.5.
  for (int theta : {0, 45, 90}) {
    const float t = static_cast<float>(theta);
    EXPECT_NEAR(sphere_absorption(9.97f, t), 0.3f * astar(100, theta) + 0.7f * astar(101, theta),
                2e-4 * astar(101, theta));
    EXPECT_NEAR(sphere_absorption(10.2f, t), 0.6f * astar(101, theta) + 0.4f * astar(102, theta),
                2e-4 * astar(102, theta));
  }
  // theta = 90 uses the last column alone; the last row is reached with w = 0.
  EXPECT_NEAR(sphere_absorption(2.05f, 90.0f), 0.5f * (astar(21, 90) + astar(22, 90)), 1e-4);
  EXPECT_FLOAT_EQ(sphere_absorption(31.5f, 90.0f), astar(144, 90));
  EXPECT_FLOAT_EQ(sphere_absorption(31.5f, 0.0f), astar(144, 0));
}

TEST(Absorption, ContinuousAcrossCells) {
  // Across every 5-degree column boundary and the change of step at mu R = 10.
  for (float mur : {0.35f, 4.0f, 17.25f})
    for (int b = 5; b < 90; b += 5) {
      const float t = static_cast<float>(b);
      const float at = sphere_absorption(mur, t);
      EXPECT_NEAR(sphere_absorption(mur, t - 1e-3f), at, 1e-3f * at) << mur << " " << b;
    }
  for (float theta : {0.0f, 30.0f, 90.0f}) {
    const float at = sphere_absorption(10.0f, theta);
    EXPECT_NEAR(sphere_absorption(9.9999f, theta), at, 1e-3f * at);
  }
}

TEST(Absorption, ArgumentsOutsideTheTable) {
  EXPECT_FLOAT_EQ(sphere_absorption(-2.0f, 30.0f), 1.0f);
  EXPECT_FLOAT_EQ(sphere_absorption(40.0f, 30.0f), sphere_absorption(31.5f, 30.0f));
  EXPECT_FLOAT_EQ(sphere_absorption(3.0f, -10.0f), sphere_absorption(3.0f, 0.0f));
  EXPECT_FLOAT_EQ(sphere_absorption(3.0f, 135.0f), sphere_absorption(3.0f, 90.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(sphere_absorption(nan, 30.0f)));
  EXPECT_TRUE(std::isnan(sphere_absorption(3.0f, nan)));
}

// The columns theta = 0 and 90 against the chord integrals of the sphere
// (four significant digits).
TEST(Absorption, ChordColumnsMatchClosedForms) {
  struct row { int r; float mur; };
  const row rows[] = {{2, 0.1f},   {6, 0.5f},     {11, 1.0f},    {26, 2.5f},
                      {51, 5.0f},  {101, 10.0f},  {121, 20.0f},  {144, 31.5f}};
  for (const row& k : rows) {
    SCOPED_TRACE(testing::Message() << "mu R " << k.mur);
    const double a0 = 1 / transmission_0(k.mur), a90 = 1 / transmission_90(k.mur);
    EXPECT_NEAR(astar(k.r, 0), a0, 0.5001 * unit4(a0));
    EXPECT_NEAR(astar(k.r, 90), a90, 0.5001 * unit4(a90));
  }
}

TEST(Extinction, TableRunsDownwardsInX) {
  for (int c = 0; c < 19; ++c) {
    const float theta = 5.0f * static_cast<float>(c);
    EXPECT_EQ(primary_extinction_table[300][c], 1.0f);
    for (int k : {0, 1, 57, 150, 299, 300}) {
      SCOPED_TRACE(testing::Message() << "x " << 0.1 * k << " theta " << theta);
      const float x = 0.1f * static_cast<float>(k);
      EXPECT_NEAR(primary_extinction(x, theta), primary_extinction_table[300 - k][c], 2e-6);
    }
  }
}

// Small x: J0^2(u) = 1 - u^2/2 + 3 u^4/32 - ..., u = 2 x sqrt(ab), so
// y = 1 - 2 x^2 <ab> + 3/2 x^4 <(ab)^2>; the moments follow from the chords:
// <ab> = <L^2>/6, <(ab)^2> = <L^4>/30 at theta = 0 and <L^2>/3, <L^4>/5 at
// theta = 90, with <L^2> = 12/5 and <L^4> = 48/7.
TEST(Extinction, SmallBlocksFollowTheSeries) {
  const double l2 = 12.0 / 5, l4 = 48.0 / 7;
  struct col { int theta; double ab, ab2; };
  const col cols[] = {{0, l2 / 6, l4 / 30}, {90, l2 / 3, l4 / 5}};
  for (const col& c : cols)
    for (int r : {2, 3}) {
      const double x = 0.1 * (r - 1);
      const double y = 1 - 2 * x * x * c.ab + 1.5 * x * x * x * x * c.ab2;
      EXPECT_NEAR(ytab(r, c.theta), y, 7e-4) << "x " << x << " theta " << c.theta;
    }
}

// The columns theta = 0 and 90 against the chord integrals (three decimals).
TEST(Extinction, ChordColumnsMatchTheirIntegrals) {
  for (int r : {6, 11, 21, 51, 101, 301}) {
    const double x = 0.1 * (r - 1);
    SCOPED_TRACE(testing::Message() << "x " << x);
    EXPECT_NEAR(ytab(r, 0), extinction_0(x), 5.01e-4);
    EXPECT_NEAR(ytab(r, 90), extinction_90(x), 5.01e-4);
  }
}

TEST(Extinction, KnownRows) {
  struct row { int r; float x; double t0, t45, t90; };
  const row rows[] = {
      {1, 0.0f, 1, 1, 1},
      {2, 0.1f, 0.992, 0.989, 0.984},  // the sphere model gives 0.984 at 90 degrees
      {6, 0.5f, 0.82, 0.763, 0.706},
      {11, 1.0f, 0.47, 0.424, 0.421},
      {21, 2.0f, 0.183, 0.23, 0.253},
      {51, 5.0f, 0.074, 0.101, 0.123},
      {101, 10.0f, 0.038, 0.054, 0.07},
      {201, 20.0f, 0.019, 0.029, 0.039},
      {301, 30.0f, 0.012, 0.02, 0.028},
  };
  for (const row& k : rows) {
    const double want[3] = {k.t0, k.t45, k.t90};
    const int theta[3] = {0, 45, 90};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "x " << k.x << " theta " << theta[i]);
      EXPECT_NEAR(ytab(k.r, theta[i]), want[i], 0.002);
      EXPECT_NEAR(primary_extinction(k.x, static_cast<float>(theta[i])), want[i], 0.002);
    }
  }
}

TEST(Extinction, TableShape) {
  const float tol = 0.001f + 1e-6f;
  for (int r = 2; r <= 301; ++r)
    for (int theta = 0; theta <= 90; theta += 5) {
      SCOPED_TRACE(testing::Message() << "x " << 0.1 * (r - 1) << " theta " << theta);
      EXPECT_LE(ytab(r, theta), ytab(r - 1, theta) + tol);  // never rising with x
      if (theta == 0) continue;
      if (r <= 11) {
        EXPECT_LE(ytab(r, theta), ytab(r, theta - 5) + tol);  // x <= 1.0
      }
      if (r >= 15) {
        EXPECT_GE(ytab(r, theta), ytab(r, theta - 5) - tol);  // x >= 1.4
      }
    }
}

TEST(Extinction, Interpolation) {
  for (float theta : {0.0f, 22.5f, 90.0f}) EXPECT_FLOAT_EQ(primary_extinction(0.0f, theta), 1.0f);
  EXPECT_FLOAT_EQ(primary_extinction(1.0f, 45.0f), 0.424f);
  EXPECT_NEAR(primary_extinction(1.0f, 47.5f), 0.5f * (ytab(11, 45) + ytab(11, 50)), 1e-6);
  EXPECT_NEAR(primary_extinction(2.35f, 90.0f), 0.5f * (ytab(24, 90) + ytab(25, 90)), 1e-5);
  // Continuous across the column boundaries.
  for (float x : {0.3f, 1.25f, 7.0f, 29.95f})
    for (int b = 5; b < 90; b += 5) {
      const float t = static_cast<float>(b);
      EXPECT_NEAR(primary_extinction(x, t - 1e-3f), primary_extinction(x, t), 1e-5) << x << " " << b;
    }
}

TEST(Extinction, BeyondTheTableFallsAsOneOverX) {
  for (int theta : {0, 45, 90}) {
    const float t = static_cast<float>(theta);
    const float last = ytab(301, theta);
    EXPECT_FLOAT_EQ(primary_extinction(30.0f, t), last);
    EXPECT_NEAR(primary_extinction(29.9999f, t), last, 1e-5);
    EXPECT_FLOAT_EQ(primary_extinction(60.0f, t), 0.5f * last);
    EXPECT_FLOAT_EQ(primary_extinction(300.0f, t), 0.1f * last);
  }
  EXPECT_NEAR(primary_extinction(45.0f, 47.5f),
              (30.0f / 45.0f) * 0.5f * (ytab(301, 45) + ytab(301, 50)), 1e-6);
  EXPECT_EQ(primary_extinction(std::numeric_limits<float>::infinity(), 30.0f), 0.0f);
}

TEST(Extinction, ArgumentsOutsideTheTable) {
  EXPECT_FLOAT_EQ(primary_extinction(-1.0f, 30.0f), 1.0f);
  EXPECT_FLOAT_EQ(primary_extinction(2.0f, -5.0f), primary_extinction(2.0f, 0.0f));
  EXPECT_FLOAT_EQ(primary_extinction(2.0f, 100.0f), primary_extinction(2.0f, 90.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(primary_extinction(nan, 30.0f)));
  EXPECT_TRUE(std::isnan(primary_extinction(2.0f, nan)));
}

}  // namespace
}  // namespace korva

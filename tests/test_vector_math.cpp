// The array functions against double precision: within a few units in the
// last place of float, over the arguments the program meets (phases of a
// few turns and far beyond, Gaussian exponents down to where exp underflows).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/vector_math.h"

namespace {

// |got - want| in units of the float spacing at want (at least the
// smallest normal spacing, for results near zero).
double ulps(float got, double want) {
  const float at = std::max(std::fabs(static_cast<float>(want)), std::numeric_limits<float>::min());
  const double spacing = std::max(std::ldexp(1.0, std::ilogb(at) - 23),
                                  static_cast<double>(std::numeric_limits<float>::min()));
  return std::fabs(got - want) / spacing;
}

std::vector<float> arguments(float lo, float hi, int n) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = lo + (hi - lo) * static_cast<float>(i) / (n - 1);
  return x;
}

TEST(VectorMath, ExpWithinFourUlpAndUnderflowsToZero) {
  // Lengths not a multiple of any vector width reach the remainder loop.
  auto x = arguments(-110.0f, 80.0f, 100003);
  std::vector<float> y(x.size());
  korva::vector_math::exp(x.data(), y.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = std::exp(static_cast<double>(x[i]));
    if (want < std::numeric_limits<float>::min()) {
      EXPECT_LE(y[i], std::numeric_limits<float>::min()) << x[i];
      EXPECT_GE(y[i], 0.0f) << x[i];
    } else {
      ASSERT_LE(ulps(y[i], want), 4.0) << "exp(" << x[i] << ")";
    }
  }
}

TEST(VectorMath, CosAndSinWithinAbsoluteRoundingOfTheArgument) {
  // Absolute error against the double-precision value: relative error is
  // meaningless at the zeros.  Large arguments as an unreduced phase meets
  // them.
  for (const auto& [lo, hi] : {std::pair{-7.0f, 7.0f}, std::pair{-2000.0f, 2000.0f}}) {
    auto x = arguments(lo, hi, 65537);
    std::vector<float> c(x.size()), s(x.size()), c2(x.size()), s2(x.size());
    korva::vector_math::cos(x.data(), c.data(), x.size());
    korva::vector_math::sin(x.data(), s.data(), x.size());
    korva::vector_math::cos_sin(x.data(), c2.data(), s2.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double xd = x[i];
      ASSERT_NEAR(c[i], std::cos(xd), 2.4e-7) << "cos(" << x[i] << ")";
      ASSERT_NEAR(s[i], std::sin(xd), 2.4e-7) << "sin(" << x[i] << ")";
      ASSERT_NEAR(c2[i], std::cos(xd), 2.4e-7) << "cos_sin(" << x[i] << ")";
      ASSERT_NEAR(s2[i], std::sin(xd), 2.4e-7) << "cos_sin(" << x[i] << ")";
    }
  }
}

TEST(VectorMath, AsinWithinFourUlpOverTheSinesOfBraggAngles) {
  auto x = arguments(0.0f, 1.0f, 100003);
  x.push_back(std::nextafter(1.0f, 0.0f));
  x.push_back(1e-30f);
  std::vector<float> y(x.size());
  korva::vector_math::asin(x.data(), y.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    ASSERT_LE(ulps(y[i], std::asin(static_cast<double>(x[i]))), 4.0) << "asin(" << x[i] << ")";
  // Beyond its domain NaN, as the scalar function gives.
  std::vector<float> out = {1.0000001f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
  korva::vector_math::asin(out.data(), out.data(), out.size());
  for (float v : out) EXPECT_TRUE(std::isnan(v));
}

TEST(VectorMath, NonFiniteArgumentsGiveWhatTheScalarFunctionsGive) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> x = {nan, inf, -inf, 0.0f, -0.0f};
  std::vector<float> e(x.size()), c(x.size());
  korva::vector_math::exp(x.data(), e.data(), x.size());
  korva::vector_math::cos(x.data(), c.data(), x.size());
  EXPECT_TRUE(std::isnan(e[0]));
  EXPECT_EQ(e[1], inf);
  EXPECT_EQ(e[2], 0.0f);
  EXPECT_EQ(e[3], 1.0f);
  EXPECT_TRUE(std::isnan(c[0]) && std::isnan(c[1]) && std::isnan(c[2]));
  EXPECT_EQ(c[3], 1.0f);
  // In place.
  korva::vector_math::exp(x.data(), x.data(), x.size());
  EXPECT_EQ(x[3], 1.0f);
}

}  // namespace

namespace {

// A value gives the same bits wherever it stands in an array: at the
// start, in a whole block, or among the last values that fill none.
TEST(VectorMath, AValueDoesNotDependOnItsPlaceInTheArray) {
  const float v = 1.2345678f;
  for (std::size_t n : {1u, 5u, 16u, 17u, 37u}) {
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<float> x(n, 0.3f), e(n), c(n), s(n), c2(n), s2(n);
      x[at] = v;
      korva::vector_math::exp(x.data(), e.data(), n);
      korva::vector_math::cos(x.data(), c.data(), n);
      korva::vector_math::sin(x.data(), s.data(), n);
      korva::vector_math::cos_sin(x.data(), c2.data(), s2.data(), n);
      std::vector<float> one = {v}, e1(1), c1(1), s1(1);
      korva::vector_math::exp(one.data(), e1.data(), 1);
      korva::vector_math::cos(one.data(), c1.data(), 1);
      korva::vector_math::sin(one.data(), s1.data(), 1);
      ASSERT_EQ(e[at], e1[0]) << n << " " << at;
      ASSERT_EQ(c[at], c1[0]) << n << " " << at;
      ASSERT_EQ(s[at], s1[0]) << n << " " << at;
      ASSERT_EQ(c2[at], c1[0]) << n << " " << at;
      ASSERT_EQ(s2[at], s1[0]) << n << " " << at;
    }
  }
}

}  // namespace

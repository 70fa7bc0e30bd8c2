// The loops below are vectorised by the compiler into calls of libmvec's
// variants, declared here as glibc's math.h declares them for -ffast-math
// only: the program keeps IEEE arithmetic everywhere else.  One clone per
// instruction set, chosen when the program loads.
//
// The last values of an array that fill no whole block go through the
// same vector code in a padded block, never through the scalar functions:
// a value's bits do not depend on where in an array it stands, so the same
// reflection or point gives the same result whichever thread computes it.
#include "base/vector_math.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
extern "C" {
float expf(float) noexcept __attribute__((simd("notinbranch")));
float cosf(float) noexcept __attribute__((simd("notinbranch")));
float sinf(float) noexcept __attribute__((simd("notinbranch")));
}
#define KORVA_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KORVA_VECTOR_CLONES
#endif

namespace korva::vector_math {

namespace {

// A block: a multiple of every vector width.
constexpr std::size_t block = 16;

}  // namespace

KORVA_VECTOR_CLONES void exp(const float* x, float* y, std::size_t n) {
  const std::size_t whole = n - n % block;
#pragma omp simd
  for (std::size_t i = 0; i < whole; ++i) y[i] = expf(x[i]);
  if (whole == n) return;
  float in[block] = {}, out[block];
  std::copy(x + whole, x + n, in);
#pragma omp simd
  for (std::size_t i = 0; i < block; ++i) out[i] = expf(in[i]);
  std::copy(out, out + (n - whole), y + whole);
}

KORVA_VECTOR_CLONES void cos(const float* x, float* y, std::size_t n) {
  const std::size_t whole = n - n % block;
#pragma omp simd
  for (std::size_t i = 0; i < whole; ++i) y[i] = cosf(x[i]);
  if (whole == n) return;
  float in[block] = {}, out[block];
  std::copy(x + whole, x + n, in);
#pragma omp simd
  for (std::size_t i = 0; i < block; ++i) out[i] = cosf(in[i]);
  std::copy(out, out + (n - whole), y + whole);
}

KORVA_VECTOR_CLONES void sin(const float* x, float* y, std::size_t n) {
  const std::size_t whole = n - n % block;
#pragma omp simd
  for (std::size_t i = 0; i < whole; ++i) y[i] = sinf(x[i]);
  if (whole == n) return;
  float in[block] = {}, out[block];
  std::copy(x + whole, x + n, in);
#pragma omp simd
  for (std::size_t i = 0; i < block; ++i) out[i] = sinf(in[i]);
  std::copy(out, out + (n - whole), y + whole);
}

KORVA_VECTOR_CLONES void cos_sin(const float* __restrict x, float* __restrict c, float* __restrict s, std::size_t n) {
  const std::size_t whole = n - n % block;
#pragma omp simd
  for (std::size_t i = 0; i < whole; ++i) {
    c[i] = cosf(x[i]);
    s[i] = sinf(x[i]);
  }
  if (whole == n) return;
  float in[block] = {}, out_c[block], out_s[block];
  std::copy(x + whole, x + n, in);
#pragma omp simd
  for (std::size_t i = 0; i < block; ++i) {
    out_c[i] = cosf(in[i]);
    out_s[i] = sinf(in[i]);
  }
  std::copy(out_c, out_c + (n - whole), c + whole);
  std::copy(out_s, out_s + (n - whole), s + whole);
}

}  // namespace korva::vector_math

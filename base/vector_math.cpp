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

// y[i] = f(x[i]): whole blocks, then the rest padded to one block.  A macro,
// as each clone must call the function libmvec has vector variants of.
#define KORVA_ARRAY_FUNCTION(name, f)                                 \
  KORVA_VECTOR_CLONES void name(const float* x, float* y, std::size_t n) { \
    const std::size_t whole = n - n % block;                          \
    _Pragma("omp simd") for (std::size_t i = 0; i < whole; ++i) y[i] = f(x[i]); \
    if (whole == n) return;                                           \
    float in[block] = {}, out[block];                                 \
    std::copy(x + whole, x + n, in);                                  \
    _Pragma("omp simd") for (std::size_t i = 0; i < block; ++i) out[i] = f(in[i]); \
    std::copy(out, out + (n - whole), y + whole);                     \
  }

KORVA_ARRAY_FUNCTION(exp, expf)
KORVA_ARRAY_FUNCTION(cos, cosf)
KORVA_ARRAY_FUNCTION(sin, sinf)

#undef KORVA_ARRAY_FUNCTION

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

// The loops below are vectorised by the compiler into calls of libmvec's
// variants, declared here as glibc's math.h declares them for -ffast-math
// only: the program keeps IEEE arithmetic everywhere else.  One clone per
// instruction set, chosen when the program loads.
#include "base/vector_math.h"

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

KORVA_VECTOR_CLONES void exp(const float* x, float* y, std::size_t n) {
#pragma omp simd
  for (std::size_t i = 0; i < n; ++i) y[i] = expf(x[i]);
}

KORVA_VECTOR_CLONES void cos(const float* x, float* y, std::size_t n) {
#pragma omp simd
  for (std::size_t i = 0; i < n; ++i) y[i] = cosf(x[i]);
}

KORVA_VECTOR_CLONES void sin(const float* x, float* y, std::size_t n) {
#pragma omp simd
  for (std::size_t i = 0; i < n; ++i) y[i] = sinf(x[i]);
}

KORVA_VECTOR_CLONES void cos_sin(const float* __restrict x, float* __restrict c, float* __restrict s, std::size_t n) {
#pragma omp simd
  for (std::size_t i = 0; i < n; ++i) {
    c[i] = cosf(x[i]);
    s[i] = sinf(x[i]);
  }
}

}  // namespace korva::vector_math

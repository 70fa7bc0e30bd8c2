// glibc's vector maths library (libmvec), called by its vector entry
// points: the 8-lane AVX2 variants where the processor has AVX2 (their
// results are the same bits as the 16-lane AVX-512 ones), else the 4-lane
// SSE variants.  Called explicitly, not left to the compiler's vectoriser,
// so that the results do not depend on the optimisation level or on
// instrumentation (a sanitizer build that kept the loops scalar would take
// the scalar functions and differ in the last bits).
//
// The last values of an array that fill no whole vector go through the same
// vector code, padded: a value's bits do not depend on where in an array it
// stands, so the same reflection or point gives the same result whichever
// thread computes it.
#include "base/vector_math.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>

extern "C" {
__m128 _ZGVbN4v_expf(__m128);
__m128 _ZGVbN4v_cosf(__m128);
__m128 _ZGVbN4v_sinf(__m128);
__m128 _ZGVbN4v_asinf(__m128);
__m256 _ZGVdN8v_expf(__m256);
__m256 _ZGVdN8v_cosf(__m256);
__m256 _ZGVdN8v_sinf(__m256);
__m256 _ZGVdN8v_asinf(__m256);
}

namespace korva::vector_math {

namespace {

using sse_function = __m128 (*)(__m128);
using avx2_function = __m256 (*)(__m256);

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

void apply_sse(sse_function f, const float* x, float* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, f(_mm_loadu_ps(x + i)));
  if (i == n) return;
  float in[4] = {}, out[4];
  std::copy(x + i, x + n, in);
  _mm_storeu_ps(out, f(_mm_loadu_ps(in)));
  std::copy(out, out + (n - i), y + i);
}

__attribute__((target("avx2"))) void apply_avx2(avx2_function f, const float* x, float* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, f(_mm256_loadu_ps(x + i)));
  if (i == n) return;
  float in[8] = {}, out[8];
  std::copy(x + i, x + n, in);
  _mm256_storeu_ps(out, f(_mm256_loadu_ps(in)));
  std::copy(out, out + (n - i), y + i);
}

void apply(avx2_function wide, sse_function narrow, const float* x, float* y, std::size_t n) {
  if (has_avx2())
    apply_avx2(wide, x, y, n);
  else
    apply_sse(narrow, x, y, n);
}

}  // namespace

void exp(const float* x, float* y, std::size_t n) { apply(_ZGVdN8v_expf, _ZGVbN4v_expf, x, y, n); }
void cos(const float* x, float* y, std::size_t n) { apply(_ZGVdN8v_cosf, _ZGVbN4v_cosf, x, y, n); }
void sin(const float* x, float* y, std::size_t n) { apply(_ZGVdN8v_sinf, _ZGVbN4v_sinf, x, y, n); }
void asin(const float* x, float* y, std::size_t n) { apply(_ZGVdN8v_asinf, _ZGVbN4v_asinf, x, y, n); }

}  // namespace korva::vector_math

#else  // no vector library: the scalar functions

namespace korva::vector_math {

void exp(const float* x, float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
}
void cos(const float* x, float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = std::cos(x[i]);
}
void sin(const float* x, float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = std::sin(x[i]);
}
void asin(const float* x, float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = std::asin(x[i]);
}

}  // namespace korva::vector_math

#endif

namespace korva::vector_math {

void cos_sin(const float* x, float* c, float* s, std::size_t n) {
  cos(x, c, n);
  sin(x, s, n);
}

}  // namespace korva::vector_math

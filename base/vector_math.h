// Single-precision functions over whole arrays, through glibc's vector
// maths library (libmvec): 8 values a call with AVX2, else 4.  Results may
// differ from the scalar functions in the last bits (glibc documents at
// most 4 ulp), and between a processor with AVX2 and one without; callers
// hold to the printed precision, not to the bit.  y may be x.
#pragma once

#include <cstddef>

namespace korva::vector_math {

void exp(const float* x, float* y, std::size_t n);
void cos(const float* x, float* y, std::size_t n);
void sin(const float* x, float* y, std::size_t n);
void asin(const float* x, float* y, std::size_t n);
// cos and sin of each x[i]; c and s must not be x.
void cos_sin(const float* x, float* c, float* s, std::size_t n);

}  // namespace korva::vector_math

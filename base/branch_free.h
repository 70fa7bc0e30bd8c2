// Selections without branches, for loops the compiler is to vectorise.
#pragma once

#include <bit>
#include <cstdint>

namespace korva {

// c ? a : b with both evaluated; the condition as a bool or as a mask of
// all bits (a condition the same for a whole loop is best given as a mask,
// taken once before it).  A plain ?: lets the compiler move the
// work of the unchosen value into a branch (a division or square root that
// could trap is not evaluated speculatively), and a loop with a branch is
// not vectorised.
inline float pick(std::uint32_t mask, float a, float b) {
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}
inline std::uint32_t mask_of(bool c) { return c ? ~0u : 0u; }
inline float pick(bool c, float a, float b) { return pick(mask_of(c), a, b); }

}  // namespace korva

// A function whose loops are vectorised gets one clone per instruction set
// (AVX-512, AVX2, the baseline), chosen when the program loads; its file is
// compiled without fused multiply-adds, so every clone gives the same
// values.  Not in a sanitizer build, whose instrumented clone chooser would
// run before the sanitizer's own start (the thread sanitizer stops the
// program there), nor with clang.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(__clang__)
#define KORVA_VECTOR_CLONES __attribute__((noinline))
#else
#define KORVA_VECTOR_CLONES __attribute__((noinline, target_clones("avx512f", "avx2", "default")))
#endif

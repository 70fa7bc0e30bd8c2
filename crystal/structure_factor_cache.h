// Structure factors of a job kept once per reflection: the event search
// meets each reflection as h2 and as h1 - h2, and a tube's second line
// meets them all again.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "crystal/crystal.h"

namespace korva {

// Modulus and phase of one reflection.
struct cached_structure_factor {
  float modulus = 0, phase = 0;
};

// A dense box of reflections addressed by their indices.  Entries are words
// read and written atomically, so threads searching different parts of the
// lattice may read and fill it together; two threads that compute the same
// reflection store the same bits.  The words come zeroed from the system,
// and only the pages the search touches are ever mapped.
class structure_factor_cache {
 public:
  // An empty cache: every lookup misses and nothing is stored.
  structure_factor_cache() = default;
  // The box lo..hi (inclusive); empty when it would exceed max_entries or
  // cannot be allocated, so that a huge cell runs uncached rather than not
  // at all.
  structure_factor_cache(miller lo, miller hi, std::int64_t max_entries);

  bool lookup(miller hkl, cached_structure_factor& v) const {
    const std::int64_t i = index(hkl);
    if (i < 0) return false;
    const std::uint64_t w = std::atomic_ref(entries_[i]).load(std::memory_order_relaxed);
    if (w == empty) return false;
    unpack(~w, v);
    return true;
  }

  void store(miller hkl, cached_structure_factor v) {
    const std::int64_t i = index(hkl);
    if (i < 0) return;
    const std::uint64_t w = pack(v);
    // Stored complemented, so zeroed memory reads as empty; a word of all
    // ones (two NaNs) is simply not kept.
    if (~w != empty) std::atomic_ref(entries_[i]).store(~w, std::memory_order_relaxed);
  }

  bool enabled() const { return entries_ != nullptr; }

 private:
  static constexpr std::uint64_t empty = 0;
  static std::uint64_t pack(cached_structure_factor v);
  static void unpack(std::uint64_t w, cached_structure_factor& v);

  std::int64_t index(miller m) const {
    if (!entries_) return -1;
    const std::int64_t h = std::int64_t{m.h} - lo_.h, k = std::int64_t{m.k} - lo_.k, l = std::int64_t{m.l} - lo_.l;
    if (h < 0 || k < 0 || l < 0 || h >= nh_ || k >= nk_ || l >= nl_) return -1;
    return (h * nk_ + k) * nl_ + l;
  }

  miller lo_{};
  std::int64_t nh_ = 0, nk_ = 0, nl_ = 0;
  struct release {
    std::size_t bytes;  // of the mapping
    void operator()(std::uint64_t* p) const;
  };
  std::unique_ptr<std::uint64_t[], release> entries_;
};

}  // namespace korva

// Structure factors of a job kept once per reflection.
#include "crystal/structure_factor_cache.h"

#include <sys/mman.h>

#include <bit>
#include <cstring>

namespace korva {

structure_factor_cache::structure_factor_cache(miller lo, miller hi, std::int64_t max_entries) {
  const std::int64_t nh = std::int64_t{hi.h} - lo.h + 1, nk = std::int64_t{hi.k} - lo.k + 1,
                     nl = std::int64_t{hi.l} - lo.l + 1;
  if (nh <= 0 || nk <= 0 || nl <= 0) return;
  if (nh > max_entries / nk || nh * nk > max_entries / nl) return;
  // Zeroed by the system, every word starts empty, and a page is mapped only
  // when the search first touches it: a small job pays for the few pages it
  // uses, not for the whole box.  In pages of 2 MB where the system offers
  // them: the lookups of a large box jump all over it.
  constexpr std::size_t huge = std::size_t{1} << 21;
  std::size_t bytes = static_cast<std::size_t>(nh * nk * nl) * sizeof(std::uint64_t);
  if (bytes >= huge) bytes = (bytes + huge - 1) / huge * huge;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
#ifdef MADV_HUGEPAGE
  if (bytes >= huge) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  entries_ = std::unique_ptr<std::uint64_t[], release>(static_cast<std::uint64_t*>(p), release{bytes});
  lo_ = lo;
  nh_ = nh, nk_ = nk, nl_ = nl;
}

void structure_factor_cache::release::operator()(std::uint64_t* p) const { munmap(p, bytes); }

std::uint64_t structure_factor_cache::pack(cached_structure_factor v) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(v.modulus)} << 32 | std::bit_cast<std::uint32_t>(v.phase);
}

void structure_factor_cache::unpack(std::uint64_t w, cached_structure_factor& v) {
  v.modulus = std::bit_cast<float>(static_cast<std::uint32_t>(w >> 32));
  v.phase = std::bit_cast<float>(static_cast<std::uint32_t>(w));
}

}  // namespace korva

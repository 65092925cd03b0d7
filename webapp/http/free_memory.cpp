#include "webapp/http/free_memory.hpp"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::http {

void reuseFreedMemory() {
#if defined(__GLIBC__)
  // Blocks up to 64 MB come from the heap rather than from a mapping of their own, and the heap
  // is not trimmed on free below 64 MB of free top: both would hand pages back to be faulted in
  // again by the next reply of the same size.
  constexpr int kKeepBytes = 64 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kKeepBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeepBytes);
#endif
}

void returnFreeMemory() {
#if defined(__GLIBC__)
  // Freed heap memory stays resident for reuse (see above) until trimmed here.
  ::malloc_trim(0);
#endif
}

}  // namespace qv::http

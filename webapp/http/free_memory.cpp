#include "webapp/http/free_memory.hpp"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::http {

void returnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed memory for reuse: above the mmap threshold, which grows with the largest
  // block freed, even large blocks come from the heap and stay resident after they are freed.
  ::malloc_trim(0);
#endif
}

void allocateFromMainArena() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

std::size_t heldFreeBytes() {
#if defined(__GLIBC__)
  return ::mallinfo2().fordblks;
#else
  return 0;
#endif
}

}  // namespace qv::http

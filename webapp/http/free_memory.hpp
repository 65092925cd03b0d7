#pragma once
#include <cstddef>

// Gives the memory the allocator holds free back to the system.
namespace qv::http {

// Releases whole free pages of every allocator arena (the process's resident memory shrinks to
// what is in use). Costs about a microsecond per page released; call it after large requests,
// not after every one.
void returnFreeMemory();

// Bytes the allocator holds free in all its arenas (released pages included): growth of this
// since the last return says that work freed a lot, whatever its request looked like.
std::size_t heldFreeBytes();

}  // namespace qv::http

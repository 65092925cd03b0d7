#pragma once
#include <cstddef>

// Gives the memory the allocator holds free back to the system.
namespace qv::http {

// Releases whole free pages of every allocator arena (the process's resident memory shrinks to
// what is in use). Costs about a microsecond per page released; call it after large requests,
// not after every one.
void returnFreeMemory();

// Makes threads that have not allocated yet allocate from the allocator's main arena, the one
// returnFreeMemory empties whole: glibc's arenas of other threads keep the freed top of their
// heaps resident (a worker's large parsed document, say), whatever a trim asks. Takes effect only
// before any other thread has allocated: the program calls it first, a server again before it
// starts its threads.
void allocateFromMainArena();

// Bytes the allocator holds free in all its arenas (released pages included): growth of this
// since the last return says that work freed a lot, whatever its request looked like.
std::size_t heldFreeBytes();

}  // namespace qv::http

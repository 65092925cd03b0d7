#pragma once
// Gives the memory the allocator holds free back to the system, and only then.
namespace qv::http {

// Keeps freed blocks of any size in the allocator for the next request, instead of giving each
// large one back to the system as it is freed: touching fresh pages again costs more than
// writing a reply (a page fault per 4 kB). Memory goes back through returnFreeMemory, after
// large requests. Process-wide; calling it again changes nothing.
void reuseFreedMemory();

// Releases whole free pages of every allocator arena (the process's resident memory shrinks to
// what is in use). Costs about a microsecond per page released; call it after large requests,
// not after every one.
void returnFreeMemory();

}  // namespace qv::http

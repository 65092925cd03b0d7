#pragma once
// Gives the memory the allocator holds free back to the system.
namespace qv::http {

// Releases whole free pages of every allocator arena (the process's resident memory shrinks to
// what is in use). Costs about a microsecond per page released; call it after large requests,
// not after every one.
void returnFreeMemory();

}  // namespace qv::http

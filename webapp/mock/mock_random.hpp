#pragma once
// The simulated library's one source of randomness.
#include <random>

namespace qv::mock {

// Seeded once per process from the system's entropy. Like the rest of the simulated library it
// takes no lock: every caller runs on the server's event-loop thread.
std::mt19937_64& randomEngine();

}  // namespace qv::mock

#pragma once
// The id of this run of the server: new at every start, so that what it wrote or answered can
// be told apart from what an earlier run did.
#include <string>

namespace qv {

// 16 hexadecimal digits from the system's random source, made on first use. The live
// channel, the RPC replies' headers and the recordings all carry this one id.
const std::string& serverRunId();

}  // namespace qv

#pragma once
// Strict UTF-8, as a strict decoder accepts it: no overlong forms, no surrogates, nothing
// beyond U+10FFFF, no cut sequences.
#include <string_view>

namespace qv {

bool validUtf8(std::string_view text);

}  // namespace qv

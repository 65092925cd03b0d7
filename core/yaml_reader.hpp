#pragma once
// Reads configuration documents: JSON text as JSON, any other text as YAML with the rules of a
// YAML 1.1 safe loader (plain scalars become null, booleans, integers or floats; quoted ones
// stay text; only the standard tags are accepted). Plain data only.
#include <cstddef>
#include <string_view>

#include "core/value.hpp"

namespace qv {

// Limits on what a document may expand to: aliases are expanded while converting, so a small
// text can name a huge structure; these stop it instead of building it. Aliases get a budget of
// their own, far below the document's: what they add costs memory, not text, and a set-up shares
// a few channel settings at most.
inline constexpr int kMaxDocumentDepth = 128;
inline constexpr std::size_t kMaxDocumentValues = 1'000'000;
inline constexpr std::size_t kMaxAliasValues = 100'000;

// Null for an empty text. ValueError for text that is neither, for more than one YAML document,
// an unknown tag, a mapping key that is not a plain value, or a document beyond the limits.
Value parseYaml(std::string_view text);

}  // namespace qv

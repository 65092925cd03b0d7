#pragma once
// Checks on a request head as it arrived, before the parser reads it: what a lenient parser
// would accept but this server must refuse.
#include <cstddef>
#include <string_view>

namespace qv::http {

// The length of the head (up to and including its blank line) at the start of `bytes`, or 0
// while it is incomplete. `searched` keeps how far earlier calls looked, so that a head
// arriving in many pieces is scanned once.
std::size_t headLength(std::string_view bytes, std::size_t& searched);

// True when a line feed at or after `from` is not preceded by a carriage return: lines end in
// CRLF, and parsers differ on where a bare LF ends one.
bool hasBareLineFeed(std::string_view bytes, std::size_t from = 0);

// True when a header line is continued on the next one (obsolete line folding): a parser that
// joins the lines would read a different request than another that does not.
bool hasFoldedLine(std::string_view head);

// True for the one transfer coding this server reads, "chunked" alone; any other (or a list)
// leaves the body's length unknown, so the rest of the input could pass as another request.
bool transferCodingSupported(std::string_view value);

}  // namespace qv::http

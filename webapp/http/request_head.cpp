#include "webapp/http/request_head.hpp"

#include <algorithm>
#include <cctype>

namespace qv::http {

std::size_t headLength(std::string_view bytes, std::size_t& searched) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  // The blank line may straddle the last search's end: look again from three bytes before it.
  const std::size_t from = searched >= kEnd.size() - 1 ? searched - (kEnd.size() - 1) : 0;
  const std::size_t at = bytes.find(kEnd, from);
  searched = bytes.size();
  return at == std::string_view::npos ? 0 : at + kEnd.size();
}

bool hasBareLineFeed(std::string_view bytes, std::size_t from) {
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1))
    if (at == 0 || bytes[at - 1] != '\r') return true;
  return false;
}

bool hasFoldedLine(std::string_view head) {
  // A line break followed by a blank or a tab, before the blank line that ends the head.
  for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
       at = head.find('\n', at + 1)) {
    if (head[at + 1] == ' ' || head[at + 1] == '\t') return true;
  }
  return false;
}

bool transferCodingSupported(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  constexpr std::string_view kChunked = "chunked";
  return value.size() == kChunked.size() &&
         std::equal(value.begin(), value.end(), kChunked.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace qv::http

#pragma once
// Cross-site refusal: a browser names the page that sent a request in "Origin"; a page of
// another site must not drive the instruments.
#include <optional>
#include <string_view>

namespace qv::http {

// True when there is no Origin, or when the Origin's host and port are those of the Host header
// (localhost, 127.0.0.1 and [::1] count as one host when the ports agree).
bool originAllowed(std::optional<std::string_view> origin, std::optional<std::string_view> host);

}  // namespace qv::http

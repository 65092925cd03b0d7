#pragma once
// Change detection for a measurement's init settings.
#include <optional>
#include <string>

#include "core/value.hpp"

namespace qv::db {

// Where two init-settings lists differ, or nothing when they are the same. Mappings compare key
// by key whatever their order; lists as collections whose order does not count (repeated items
// must repeat as often), except below a "value" key, where a list's order is part of the value
// (channels [1, 2] then [2, 1] is a change); numbers compare by value (1 equals 1.0).
std::optional<std::string> initSettingsDifference(const Value& stored, const Value& incoming);

}  // namespace qv::db

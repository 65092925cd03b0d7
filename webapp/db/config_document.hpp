#pragma once
// Reading a configuration document: what a restore takes from its instrument and measurement
// elements (setup_document.hpp reads the whole document).
#include <string>

#include "core/value.hpp"

namespace qv::db {

// The start of the failure of a document that cannot be restored; the reason follows it.
inline constexpr const char* kFormattingError = "Error in the configuration file formatting";

// An instrument element whose "isVirtual" is true.
bool isVirtualElement(const Value& element);
// A measurement element of the current layout carries "read_settings"; the older one does not.
bool isCurrentLayout(const Value& measurement);
// "read_settings"."name", or "extra_settings"."pyClassName" in the older layout; KeyError when
// missing.
std::string measurementClassName(const Value& measurement);
// The constructor arguments of init settings: the "value" of each record whose "args" is true
// (any true value), in order, leaving out null and absent values.
Value documentArguments(const Value& initSettings);
// The json settings to restore: an empty mapping without "json_settings" or without its
// "version"; version -1 is migrated to 0; version 0 as it is; any other version gives null.
Value loadJsonSettings(const Value& measurement);

}  // namespace qv::db

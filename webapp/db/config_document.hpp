#pragma once
// Reading a configuration document: what a restore takes from its instrument and measurement
// elements, and the check of a whole document before a restore changes anything.
#include <functional>
#include <optional>
#include <string>

#include "core/value.hpp"

namespace qv::db {

// The one failure of a document that cannot be restored (the reason goes to the log).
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

// The reason why a restore could not apply the whole document, or nullopt when it can: the
// structure and keys each step reads, channel values that convert, virtual ids fit for a route,
// no id twice, measurement classes that `supportedClass` accepts, json settings versions.
std::optional<std::string> documentProblem(const Value& document,
                                           const std::function<bool(const std::string&)>& supportedClass);

}  // namespace qv::db

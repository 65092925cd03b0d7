#pragma once
// What a recording says about how it was taken, as one value: the measurement (class, name,
// comments, constructor arguments with their units, display flags), the settings of every
// channel it uses and of their falling edges, the instrument (serial, model, resolution,
// software clock), the versions, the server's run id and the start time. Numbers stay numbers;
// a quantity with a unit is {"value": number, "unit": text}.
#include <string>
#include <vector>

#include "core/value.hpp"

namespace qv::db {

class MeasurementEntry;

// `startTime` is ISO 8601 UTC ("2026-12-18T10:15:00Z").
Value recordingSnapshot(MeasurementEntry& entry, const std::string& startTime);

// The units of a recording's values and of its index, from its description ("" for none).
struct ValueUnits {
  std::string data, index;
};
ValueUnits valueUnits(const Value& snapshot);

// The names of a per-channel first axis ("1 ↑", "laser (2) ↓"), one per channel of the
// measurement's "channels" argument, as the page names them; empty when it has none.
std::vector<std::string> rowLabels(const Value& snapshot);

// The unit of a constructor argument of that name ("ps" for bin widths), or "" for none.
std::string argumentUnit(const std::string& name);

// The channel numbers a measurement's constructor arguments name, in their order, without
// repeats or the unused channel.
std::vector<int> channelsOfArguments(const Value& initSettings);

}  // namespace qv::db

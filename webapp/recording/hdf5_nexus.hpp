#pragma once
// The HDF5 pieces a recording file is built from: identifiers that close themselves, errors as
// exceptions with the library's text, texts and numbers as attributes, and the description of
// a recording as NeXus groups (objects become groups, numbers numeric datasets, a quantity
// {"value", "unit"} a dataset with a "units" attribute).
#include <string>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "webapp/recording/hdf5_api.hpp"
#include "webapp/recording/recording_file.hpp"

namespace qv::rec {

// The message of the innermost error HDF5 recorded on this thread; for a failed system call,
// the system's text ("No space left on device").
std::string hdf5Message();

// The id, or Error "<what>: <library's message>" when it is negative.
hid_t check(hid_t id, const std::string& what);

// Closes an identifier with the function its kind needs.
class Handle {
 public:
  Handle() = default;
  Handle(hid_t id, herr_t (*closer)(hid_t)) : id_(id), closer_(closer) {}
  Handle(Handle&& o) noexcept : id_(std::exchange(o.id_, -1)), closer_(o.closer_) {}
  Handle& operator=(Handle&& o) noexcept {
    reset();
    id_ = std::exchange(o.id_, -1);
    closer_ = o.closer_;
    return *this;
  }
  ~Handle() { reset(); }
  hid_t get() const { return id_; }
  herr_t reset() {
    herr_t status = 0;
    if (id_ >= 0 && closer_) status = closer_(id_);
    id_ = -1;
    return status;
  }

 private:
  hid_t id_ = -1;
  herr_t (*closer_)(hid_t) = nullptr;
};

void writeTextAttribute(hid_t target, const std::string& name, const std::string& text);
void writeTextsAttribute(hid_t target, const std::string& name, const std::vector<std::string>& texts);
void writeNumberAttribute(hid_t target, const std::string& name, double value);
void writeIntegerAttribute(hid_t target, const std::string& name, std::int64_t value);

// A new group with its NX_class attribute.
Handle nexusGroup(hid_t parent, const std::string& name, const char* nxClass);
// A scalar text dataset.
void writeTextDataset(hid_t parent, const std::string& name, const std::string& text);
// `value` below `parent` as `name`: an object a group of class `nxClass` (its members below it),
// a quantity a dataset with units, a number, flag or text a scalar dataset, a list of numbers a
// one-dimensional dataset, a list of records a group of groups ("channel_<n>" for a channel's),
// other lists JSON text; null writes nothing.
void writeTree(hid_t parent, const std::string& name, const Value& value,
               const char* nxClass = "NXcollection");

// The NXentry's own fields from the description: title, start time, program, notes (the
// comments), the measurement, and the NXinstrument with one group per channel.
void describeEntry(hid_t entry, const Metadata& metadata);
// What makes the NXdata plottable: its signal, its axes (time, and the index along the last
// axis of a frame when it fits) and their units.
void describePlot(hid_t nxdata, hid_t data, hid_t time, const std::vector<std::size_t>& frameShape,
                  const Metadata& metadata);
// Description number `number` as group "snapshot_<number>" below `snapshots`, with the frame it
// holds from as its attribute "frame".
void writeSnapshot(hid_t snapshots, const Value& snapshot, std::int64_t number, std::int64_t frame);

}  // namespace qv::rec

#include "webapp/recording/hdf5_nexus.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/json_wire.hpp"

namespace qv::rec {

std::string hdf5Message() {
  std::string message;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned n, const H5E_error2_t* e, void* out) -> herr_t {
        if (n == 0 && e->desc) *static_cast<std::string*>(out) = e->desc;
        return 0;
      },
      &message);
  const std::string marker = "error message = '";
  if (const auto at = message.find(marker); at != std::string::npos) {
    const auto from = at + marker.size();
    return message.substr(from, message.find('\'', from) - from);
  }
  return message.empty() ? "unknown HDF5 error" : message;
}

hid_t check(hid_t id, const std::string& what) {
  if (id < 0) throw Error(what + ": " + hdf5Message());
  return id;
}

namespace {

// Variable-length UTF-8 text.
Handle textType() {
  Handle type(check(H5Tcopy(H5T_C_S1), "string type"), H5Tclose);
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_cset(type.get(), H5T_CSET_UTF8);
  return type;
}

Handle scalarSpace() { return Handle(check(H5Screate(H5S_SCALAR), "scalar space"), H5Sclose); }

Handle listSpace(std::size_t n) {
  const hsize_t size = n;
  return Handle(check(H5Screate_simple(1, &size, nullptr), "list space"), H5Sclose);
}

void writeAttribute(hid_t target, const std::string& name, hid_t fileType, hid_t space, hid_t memType,
                    const void* data) {
  Handle attr(
      check(H5Acreate2(target, name.c_str(), fileType, space, H5P_DEFAULT, H5P_DEFAULT), "attribute " + name),
      H5Aclose);
  if (H5Awrite(attr.get(), memType, data) < 0) throw Error("attribute " + name + ": " + hdf5Message());
}

void writeDataset(hid_t parent, const std::string& name, hid_t fileType, hid_t space, hid_t memType,
                  const void* data) {
  Handle set(check(H5Dcreate2(parent, name.c_str(), fileType, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   "dataset " + name),
             H5Dclose);
  if (H5Dwrite(set.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0)
    throw Error("dataset " + name + ": " + hdf5Message());
}

bool isQuantity(const Value& v) {
  return v.is_object() && v.size() == 2 && v.contains("value") && v.contains("unit") && v["unit"].is_string();
}

bool allNumbers(const Value& list) {
  return std::all_of(list.begin(), list.end(), [](const Value& v) { return v.is_number(); });
}

// A scalar or a list of numbers; false for what is neither.
bool writeNumbers(hid_t parent, const std::string& name, const Value& value) {
  if (value.is_boolean()) {
    const std::int8_t flag = value.get<bool>() ? 1 : 0;
    writeDataset(parent, name, H5T_STD_I8LE, scalarSpace().get(), H5T_NATIVE_INT8, &flag);
  } else if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    writeDataset(parent, name, H5T_STD_I64LE, scalarSpace().get(), H5T_NATIVE_INT64, &n);
  } else if (value.is_number()) {
    const double x = value.get<double>();
    writeDataset(parent, name, H5T_IEEE_F64LE, scalarSpace().get(), H5T_NATIVE_DOUBLE, &x);
  } else if (value.is_array() && !value.empty() && allNumbers(value)) {
    const bool whole =
        std::all_of(value.begin(), value.end(), [](const Value& v) { return v.is_number_integer(); });
    std::vector<double> numbers;
    for (const Value& v : value) numbers.push_back(v.get<double>());
    writeDataset(parent, name, whole ? H5T_STD_I64LE : H5T_IEEE_F64LE, listSpace(numbers.size()).get(),
                 H5T_NATIVE_DOUBLE, numbers.data());
  } else {
    return false;
  }
  return true;
}

}  // namespace

void writeTextAttribute(hid_t target, const std::string& name, const std::string& text) {
  const char* data = text.c_str();
  writeAttribute(target, name, textType().get(), scalarSpace().get(), textType().get(), &data);
}

void writeTextsAttribute(hid_t target, const std::string& name, const std::vector<std::string>& texts) {
  std::vector<const char*> data;
  for (const auto& text : texts) data.push_back(text.c_str());
  const Handle type = textType();
  writeAttribute(target, name, type.get(), listSpace(data.size()).get(), type.get(), data.data());
}

void writeNumberAttribute(hid_t target, const std::string& name, double value) {
  writeAttribute(target, name, H5T_IEEE_F64LE, scalarSpace().get(), H5T_NATIVE_DOUBLE, &value);
}

void writeIntegerAttribute(hid_t target, const std::string& name, std::int64_t value) {
  writeAttribute(target, name, H5T_STD_I64LE, scalarSpace().get(), H5T_NATIVE_INT64, &value);
}

Handle nexusGroup(hid_t parent, const std::string& name, const char* nxClass) {
  Handle group(
      check(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "group " + name),
      H5Gclose);
  writeTextAttribute(group.get(), "NX_class", nxClass);
  return group;
}

void writeTextDataset(hid_t parent, const std::string& name, const std::string& text) {
  const char* data = text.c_str();
  const Handle type = textType();
  writeDataset(parent, name, type.get(), scalarSpace().get(), type.get(), &data);
}

void writeTree(hid_t parent, const std::string& name, const Value& value, const char* nxClass) {
  if (value.is_null()) return;
  if (isQuantity(value)) {
    writeTree(parent, name, value["value"]);
    if (!value["value"].is_null()) {
      Handle set(check(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), "dataset " + name), H5Dclose);
      writeTextAttribute(set.get(), "units", value["unit"].get<std::string>());
    }
  } else if (value.is_object()) {
    const Handle group = nexusGroup(parent, name, nxClass);
    for (const auto& [key, member] : value.items()) writeTree(group.get(), key, member);
  } else if (value.is_array() && !value.empty() &&
             std::all_of(value.begin(), value.end(), [](const Value& v) { return v.is_object(); })) {
    // Records: a group each, a channel's named by its number.
    const Handle group = nexusGroup(parent, name, nxClass);
    for (std::size_t i = 0; i < value.size(); ++i) {
      const Value& number = value[i].contains("channel") ? value[i]["channel"] : Value();
      writeTree(group.get(), number.is_number_integer() ? "channel_" + toWire(number) : std::to_string(i),
                value[i]);
    }
  } else if (value.is_string()) {
    writeTextDataset(parent, name, value.get<std::string>());
  } else if (!writeNumbers(parent, name, value)) {
    writeTextDataset(parent, name, toWire(value));
  }
}

namespace {

const Value& at(const Value& v, const char* key) {
  static const Value none;
  return v.is_object() && v.contains(key) ? v[key] : none;
}

}  // namespace

void describeEntry(hid_t entry, const Metadata& metadata) {
  const Value& snapshot = metadata.snapshot;
  const Value& measurement = at(snapshot, "measurement");
  std::string title = at(measurement, "name").is_string() ? at(measurement, "name").get<std::string>() : "";
  title.erase(0, title.find_first_not_of(' '));
  title.erase(title.find_last_not_of(' ') + 1);
  if (title.empty() && at(measurement, "class").is_string()) title = at(measurement, "class");
  writeTextDataset(entry, "title", title);
  if (at(snapshot, "start_time").is_string()) writeTextDataset(entry, "start_time", snapshot["start_time"]);
  writeTextDataset(entry, "program_name", "QuolvarApp");
  {
    Handle program(check(H5Dopen2(entry, "program_name", H5P_DEFAULT), "program_name"), H5Dclose);
    writeTextAttribute(program.get(), "version", QV_SERVER_VERSION);
  }
  if (const Value& comments = at(measurement, "comments");
      comments.is_string() && !comments.get<std::string>().empty()) {
    const Handle notes = nexusGroup(entry, "notes", "NXnote");
    writeTextDataset(notes.get(), "type", "text/plain");
    writeTextDataset(notes.get(), "data", comments);
  }
  writeTree(entry, "measurement", measurement);
  if (at(snapshot, "server_run_id").is_string())
    writeTextDataset(entry, "server_run_id", snapshot["server_run_id"]);
  const Handle instrument = nexusGroup(entry, "instrument", "NXinstrument");
  const Value& device = at(snapshot, "instrument");
  if (device.is_object())
    for (const auto& [key, value] : device.items())
      writeTree(instrument.get(), key == "model" ? "name" : key, value);
  writeTree(instrument.get(), "software", at(snapshot, "software"));
  for (const Value& channel : at(snapshot, "channels"))
    if (at(channel, "channel").is_number_integer())
      writeTree(instrument.get(), "channel_" + std::to_string(channel["channel"].get<std::int64_t>()),
                channel);
}

void describePlot(hid_t nxdata, hid_t data, hid_t time, const std::vector<std::size_t>& frameShape,
                  const Metadata& metadata) {
  std::vector<std::string> axes{"time"};
  std::int64_t indexAxis = -1;
  for (std::size_t i = 0; i < frameShape.size(); ++i) {
    const bool fits = metadata.index && metadata.index->shape.size() == 1 && i + 1 == frameShape.size() &&
                      metadata.index->shape[0] == frameShape[i];
    axes.push_back(fits ? "index" : ".");
    if (fits) indexAxis = static_cast<std::int64_t>(i + 1);
  }
  writeTextAttribute(nxdata, "signal", "data");
  writeTextsAttribute(nxdata, "axes", axes);
  writeIntegerAttribute(nxdata, "time_indices", 0);
  if (indexAxis > 0) writeIntegerAttribute(nxdata, "index_indices", indexAxis);
  if (!metadata.dataUnit.empty()) writeTextAttribute(data, "units", metadata.dataUnit);
  writeTextAttribute(time, "units", "s");
  if (metadata.index && !metadata.indexUnit.empty()) {
    Handle index(check(H5Dopen2(nxdata, "index", H5P_DEFAULT), "index"), H5Dclose);
    writeTextAttribute(index.get(), "units", metadata.indexUnit);
  }
}

void writeSnapshot(hid_t snapshots, const Value& snapshot, std::int64_t number, std::int64_t frame) {
  const std::string name = "snapshot_" + std::to_string(number);
  writeTree(snapshots, name, snapshot);
  Handle group(check(H5Gopen2(snapshots, name.c_str(), H5P_DEFAULT), name), H5Gclose);
  writeIntegerAttribute(group.get(), "frame", frame);
}

}  // namespace qv::rec

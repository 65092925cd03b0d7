#include "webapp/mock/quolvar_mock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/log.hpp"
#include "webapp/mock/mock_instrument.hpp"
#include "webapp/mock/mock_measurements.hpp"
#include "webapp/mock/mock_virtual_instrument.hpp"

namespace qv::mock {

const Api& MockLibrary::classApi() {
  static const Api api =
      Api(lib::Library::classApi())
          .def("_getQuolvarInternalModel", &MockLibrary::getQuolvarInternalModel, {arg("serial")})
          .def("getReplaySamples", &MockLibrary::getReplaySamples);
  return api;
}

std::string MockLibrary::getQuolvarModel(const std::string& serial) {
  Logger log = logger("QuolvarMock");
  log->debug("Getting type for {}", serial);
  std::string model = classifySerial(serial).publicModel;
  log->debug("Returning {}", model);
  return model;
}

std::string MockLibrary::getQuolvarInternalModel(const std::string& serial) {
  return classifySerial(serial).internalModel;
}

std::unique_ptr<lib::Instrument> MockLibrary::createQuolvar(const std::string& serial,
                                                            lib::Resolution resolution) {
  std::string chosen = serial;
  if (chosen.empty()) {
    if (connectedSerials_.empty()) throw RuntimeError("No simulated instrument is free to be opened");
    chosen = connectedSerials_.front();
  }
  // Classify before taking the serial out, so a refused serial stays listed.
  MockProfile profile = classifySerial(chosen);
  if (auto it = std::find(connectedSerials_.begin(), connectedSerials_.end(), chosen);
      it != connectedSerials_.end()) {
    connectedSerials_.erase(it);
  }
  return std::make_unique<MockQuolvar>(chosen, std::move(profile), resolution);
}

std::unique_ptr<lib::VirtualInstrument> MockLibrary::createQuolvarVirtual() {
  return std::make_unique<MockQuolvarVirtual>();
}

bool MockLibrary::freeQuolvar(lib::Instrument& instrument) {
  if (!dynamic_cast<lib::VirtualInstrument*>(&instrument))
    connectedSerials_.push_back(instrument.getSerial());
  return true;
}

const lib::MeasurementConstructor* MockLibrary::findMeasurementClass(std::string_view name) {
  return findMockMeasurementClass(name);
}

void MockLibrary::setUsageStatisticsStatus(int status) {
  if (status < 0 || status > static_cast<int>(lib::UsageStatisticsStatus::CollectingAndUploading)) {
    throw ValueError(fmt::format("Unknown usage statistics status: {}", status));
  }
  usageStatus_ = static_cast<lib::UsageStatisticsStatus>(status);
}

Value MockLibrary::getReplaySamples() {
  // Found once: a package upgrade may replace the program under a running server.
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const auto program = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path() / "samples";
  }();
  return replaySamplesIn(folder);
}

Value replaySamplesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".h5" && entry.is_regular_file(error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  Value out = Value::array();
  for (const auto& file : files) out.push_back({{"name", file.stem().string()}, {"file", file.string()}});
  return out;
}

MockLibrary& mockLibrary() {
  static MockLibrary library;
  return library;
}

}  // namespace qv::mock

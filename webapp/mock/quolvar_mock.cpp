#include "webapp/mock/quolvar_mock.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.hpp"
#include "webapp/mock/mock_instrument.hpp"
#include "webapp/mock/mock_measurements.hpp"
#include "webapp/mock/mock_virtual_instrument.hpp"

namespace qv::mock {

const Api& MockLibrary::classApi() {
  static const Api api =
      Api(lib::Library::classApi())
          .def("_getQuolvarInternalModel", &MockLibrary::getQuolvarInternalModel, {arg("serial")});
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

MockLibrary& mockLibrary() {
  static MockLibrary library;
  return library;
}

}  // namespace qv::mock

#include "library/quolvar.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace qv::lib {

Value SoftwareClockState::toJson() const {
  Value out = Value::object();
  out["enabled"] = enabled;
  out["is_locked"] = is_locked;
  out["period_error"] = period_error;
  out["phase_error_estimation"] = phase_error_estimation;
  out["error_counter"] = error_counter;
  return out;
}

Value Instrument::dacRangeByName() {
  Value out = Value::array();
  for (double volts : getDACRange()) {
    if (volts == std::trunc(volts) && std::fabs(volts) < 0x1p53) {
      out.push_back(static_cast<std::int64_t>(volts));
    } else {
      out.push_back(volts);
    }
  }
  return out;
}

// The tables live in the program, not in the backend: a backend only implements the typed
// members, and its objects find these tables through the program's exported classApi().

const Api& Instrument::classApi() {
  static const Api api =
      Api()
          .def("getSerial", &Instrument::getSerial)
          .def("getModel", &Instrument::getModel)
          .def("getConfiguration", &Instrument::getConfiguration)
          .def("getChannelList", &Instrument::getChannelList)
          .def("getChannelNumberScheme", &Instrument::getChannelNumberScheme)
          .def("getInvertedChannel", &Instrument::getInvertedChannel, {arg("channel")})
          .def("getDACRange", &Instrument::dacRangeByName)
          .def("getPsPerClock", &Instrument::getPsPerClock)
          .def("getTestSignal", &Instrument::getTestSignal, {arg("channel")})
          .def("setTestSignal", &Instrument::setTestSignal, {arg("channel"), arg("enabled")})
          .def("getTriggerLevel", &Instrument::getTriggerLevel, {arg("channel")})
          .def("setTriggerLevel", &Instrument::setTriggerLevel, {arg("channel"), arg("voltage")})
          .def("getDeadtime", &Instrument::getDeadtime, {arg("channel")})
          .def("setDeadtime", &Instrument::setDeadtime, {arg("channel"), arg("deadtime")})
          .def("getInputDelay", &Instrument::getInputDelay, {arg("channel")})
          .def("setInputDelay", &Instrument::setInputDelay, {arg("channel"), arg("delay")})
          .def("getEventDivider", &Instrument::getEventDivider, {arg("channel")})
          .def("setEventDivider", &Instrument::setEventDivider, {arg("channel"), arg("divider")})
          .def("setConditionalFilter", &Instrument::setConditionalFilter, {arg("trigger"), arg("filtered")})
          .def("getConditionalFilterTrigger", &Instrument::getConditionalFilterTrigger)
          .def("getConditionalFilterFiltered", &Instrument::getConditionalFilterFiltered)
          .def("getOverflows", &Instrument::getOverflows)
          .def("setSoftwareClock", &Instrument::setSoftwareClock,
               {arg("input_channel"), arg("input_frequency"), arg("averaging_periods")})
          .def("disableSoftwareClock", &Instrument::disableSoftwareClock)
          .def("getSoftwareClockState", &Instrument::getSoftwareClockState)
          .def("startServer", &Instrument::startServer, {arg("access_mode"), arg("channels"), arg("port")})
          .def("stopServer", &Instrument::stopServer);
  return api;
}

const Api& VirtualInstrument::classApi() {
  static const Api api = Api(Instrument::classApi())
                             .def("setReplaySpeed", &VirtualInstrument::setReplaySpeed, {arg("speed")})
                             .def("getReplaySpeed", &VirtualInstrument::getReplaySpeed)
                             .def("replay", &VirtualInstrument::replay,
                                  {arg("file"), arg("begin") = 0, arg("duration") = -1, arg("queue") = true})
                             .def("stop", &VirtualInstrument::stop)
                             .def("reset", &VirtualInstrument::reset)
                             .def("waitForCompletion", &VirtualInstrument::waitForCompletion,
                                  {arg("ID") = 0, arg("timeout") = -1});
  return api;
}

const Api& Measurement::classApi() {
  static const Api api = Api()
                             .def("start", &Measurement::start)
                             .def("stop", &Measurement::stop)
                             .def("clear", &Measurement::clear)
                             .def("startFor", &Measurement::startFor, {arg("duration"), arg("clear") = true})
                             .def("isRunning", &Measurement::isRunning)
                             .def("getData", &Measurement::getData);
  return api;
}

std::vector<Value> MeasurementConstructor::bind(const Call& call) const {
  if (bind_) return bind_(call);
  if (call.kwargs.size() != 0)
    throw TypeError(
        "this measurement class does not name its parameters, so it takes positional arguments only");
  return {call.args.begin(), call.args.end()};
}

// freeQuolvar and setLogger take objects, which have no by-name form.
const Api& Library::classApi() {
  static const Api api =
      Api()
          .def("getVersion", &Library::getVersion)
          .def("scanQuolvar", &Library::scanQuolvar)
          .def("getQuolvarModel", &Library::getQuolvarModel, {arg("serial")})
          .def("createQuolvar", &Library::createQuolvar,
               {arg("serial") = "", arg("resolution") = static_cast<int>(Resolution::Standard)})
          .def("createQuolvarVirtual", &Library::createQuolvarVirtual)
          .def("setFrontend", &Library::setFrontend, {arg("kind")})
          .def("setUsageStatisticsStatus", &Library::setUsageStatisticsStatus, {arg("status")})
          .def("getUsageStatisticsStatus", &Library::getUsageStatisticsStatus);
  return api;
}

}  // namespace qv::lib

#pragma once
// What changes without a request: a run that ends by itself (a timed run), a recording that ends
// (a full disk, a failing file). The watch keeps what each measurement last showed and notes
// what has moved since; after a request it takes the new state as seen, since the request's own
// notice already said so.
#include <string>
#include <unordered_map>

namespace qv::db {

class QVDB;

class RunWatch {
 public:
  // Takes the measurement's state (every measurement's) as seen.
  void look(QVDB& db, const std::string& measurementId);
  void lookAll(QVDB& db);
  // Notes, for every measurement, what moved since it was last seen: "stopped", "started",
  // "recordingEnded", "recordingStarted".
  void check(QVDB& db);

 private:
  struct State {
    bool running = false;
    bool recording = false;
  };
  std::unordered_map<std::string, State> seen_;
};

// The server's watch, process-wide like the registry.
RunWatch& runWatch();

}  // namespace qv::db

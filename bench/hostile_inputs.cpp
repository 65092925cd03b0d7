// One hostile input against a running server, with the alive probe answering from another
// client meanwhile. Prints one row: the probe's p99 and max latency while the input ran, what
// the input got back (its clear error or its result), the server's peak resident memory beside
// the input's size, and its resident memory a second after the input beside its idle figure.
// Usage: hostile_inputs PORT PID INPUT      (hostile_inputs --list names the inputs)
// The server runs in a folder of its own (the FIFO input makes its file there); a fresh server
// per input keeps the rows apart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int port = 0;
int serverPid = 0;

int connectTo() { return qv::bench::connectLoopback(port); }

// Sends what the peer takes; false once it stops taking (closed, or refused the request).
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---- the alive probe ----

using qv::bench::readAlive;

// A fresh connection every 10 ms, each given 60 s to answer (a failed one counts as 60 s): max shows how long
// the loop was held.
class Prober {
 public:
  Prober() : thread_([this] { run(); }) {}
  ~Prober() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  struct Figures {
    double p99 = 0, max = 0;
    int count = 0, failed = 0;
  };
  Figures figures() const {
    std::vector<double> ms = ms_;
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    const auto at = std::min(ms.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(ms.size())));
    return {ms[at], ms.back(), static_cast<int>(ms.size()), failed_};
  }

 private:
  void run() {
    const std::string probe = "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    while (!stop_) {
      const auto start = Clock::now();
      const int fd = connectTo();
      const bool ok = fd >= 0 && sendAll(fd, probe) && readAlive(fd, 60s);
      if (fd >= 0) ::close(fd);
      ms_.push_back(ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : 60000.0);
      if (!ok) ++failed_;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::atomic<bool> stop_{false};
  std::vector<double> ms_;
  int failed_ = 0;
  std::thread thread_;
};

// ---- the server's memory ----

double memoryMb(const char* field) {
  std::ifstream status("/proc/" + std::to_string(serverPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return -1;
}

// Starts the peak (VmHWM) afresh from the resident memory now.
void resetPeak() { std::ofstream("/proc/" + std::to_string(serverPid) + "/clear_refs") << "5"; }

// ---- requests ----

struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
};

// Reads one reply (Content-Length body) within the time.
Reply readReply(int fd, std::chrono::milliseconds within) {
  std::string data;
  const auto deadline = Clock::now() + within;
  char buffer[65536];
  std::size_t headEnd = std::string::npos, length = 0;
  while (true) {
    if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
      headEnd += 4;
      std::string head = data.substr(0, headEnd);
      std::transform(head.begin(), head.end(), head.begin(), ::tolower);
      const auto at = head.find("content-length:");
      length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    if (headEnd != std::string::npos && data.size() >= headEnd + length) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  Reply reply;
  if (data.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(data.c_str() + 9);
  if (headEnd != std::string::npos) reply.body = data.substr(headEnd, length);
  return reply;
}

std::string post(const std::string& target, const std::string& type, std::size_t length) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Sends the request whole (as far as the server takes it) and reads the answer.
Reply exchange(const std::string& target, const std::string& type, const std::string& body,
               std::chrono::milliseconds within = 60s) {
  const int fd = connectTo();
  if (fd < 0) return {};
  std::thread reader;
  Reply reply;
  // The answer may come before the body is sent whole (a refusal): read while sending.
  reader = std::thread([&] { reply = readReply(fd, within); });
  if (sendAll(fd, post(target, type, body.size()))) sendAll(fd, body);
  reader.join();
  ::close(fd);
  return reply;
}

const std::string kBoundary = "qvbenchboundary7d1";

std::string multipart(const std::string& document) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"setup.yaml\"\r\n" +
         "Content-Type: application/octet-stream\r\n\r\n" + document + "\r\n--" + kBoundary + "--\r\n";
}

Reply upload(const std::string& document) {
  return exchange("/upload?method=load_configuration", "multipart/form-data; boundary=" + kBoundary,
                  multipart(document));
}

Reply rpc(const std::string& target, const std::string& envelope) {
  return exchange(target, "application/json", envelope);
}

std::string envelope(const std::string& method, const std::string& args) {
  return "{\"method\": \"" + method + "\", \"params\": {\"args\": " + args + ", \"kwargs\": {}}}";
}

// ---- the inputs ----

struct Outcome {
  std::size_t inputBytes = 0;
  std::string answer;  // status and the first words of the reply
};

std::string summary(const Reply& r) {
  if (r.status == 0) return "no answer";
  std::string text = r.body.substr(0, 300);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  // The last line of a trace says what went wrong; keep the text short.
  if (text.size() > 90) text = text.substr(0, 87) + "...";
  return std::to_string(r.status) + " " + text;
}

Outcome yamlKeys() {
  std::string doc;
  char line[32];
  for (int i = 0; i < 100'000; ++i)
    doc.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "k%06d: 1\n", i)));
  const Reply r = upload(doc);
  return {doc.size(), summary(r)};
}

Outcome yamlBigText() {
  const std::string doc = "text: " + std::string(60u << 20, 'x') + "\n";
  return {doc.size(), summary(upload(doc))};
}

Outcome yamlUnclosedMaps() {
  std::string doc;
  for (int i = 0; i < 1'000'000; ++i) doc += "{a: ";
  return {doc.size(), summary(upload(doc))};
}

Outcome yamlAliasBomb() {
  std::string doc =
      "a: &a [\"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\"]\n";
  std::string previous = "a";
  for (char c = 'b'; c <= 'k'; ++c) {
    doc += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) doc += (i ? ", *" : "*") + previous;
    doc += "]\n";
    previous = std::string(1, c);
  }
  return {doc.size(), summary(upload(doc))};
}

Outcome rpcManyKeys() {
  std::string body = "{\"method\": \"scanQuolvar\", \"params\": {\"args\": [], \"kwargs\": {}}";
  char key[32];
  for (int i = 0; i < 1'000'000; ++i)
    body.append(key, static_cast<std::size_t>(std::snprintf(key, sizeof key, ", \"k%07d\": 0", i)));
  body += "}";
  return {body.size(), summary(rpc("/rpc/", body))};
}

// The same keys one level down, under a member the envelope does not use: read on a worker.
Outcome rpcNestedKeys() {
  std::string body = "{\"method\": \"scanQuolvar\", \"params\": {\"args\": [], \"kwargs\": {}}, \"x\": {";
  char key[32];
  for (int i = 0; i < 1'000'000; ++i)
    body.append(key,
                static_cast<std::size_t>(std::snprintf(key, sizeof key, "%s\"k%07d\": 0", i ? ", " : "", i)));
  body += "}}";
  return {body.size(), summary(rpc("/rpc/", body))};
}

Outcome rpcUnclosedBrackets() {
  const std::string body = std::string(10'000'000, '[');
  return {body.size(), summary(rpc("/rpc/", body))};
}

Outcome rpcBigString() {
  const std::string body = envelope("loadFromString", "[\"" + std::string(60u << 20, 'x') + "\"]");
  return {body.size(), summary(rpc("/rpc/", body))};
}

// `count` connections each send `sent` bytes of a declared `declared`-byte body, then stall for
// two seconds; the answers that came meanwhile are counted by status.
Outcome stalledBodies(int count, std::size_t declared, std::size_t sent) {
  std::vector<int> fds;
  std::vector<std::thread> senders;
  const std::string chunk(sent, ' ');
  for (int i = 0; i < count; ++i) {
    fds.push_back(connectTo());
    senders.emplace_back([fd = fds.back(), declared, &chunk] {
      if (sendAll(fd, post("/upload?method=load_configuration", "multipart/form-data; boundary=" + kBoundary,
                           declared)))
        sendAll(fd, chunk);
    });
  }
  for (auto& s : senders) s.join();
  std::this_thread::sleep_for(2s);
  std::map<int, int> statuses;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    ++statuses[::poll(&p, 1, 0) == 1 ? readReply(fd, 1s).status : 0];
    ::close(fd);
  }
  std::string answer;
  for (const auto& [status, n] : statuses)
    answer +=
        (answer.empty() ? "" : ", ") + std::to_string(n) + "x " + (status ? std::to_string(status) : "held");
  return {static_cast<std::size_t>(count) * sent, answer};
}

Outcome chunkedWithoutEnd() {
  const int fd = connectTo();
  sendAll(fd,
          "POST /rpc/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: "
          "chunked\r\n\r\n");
  const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  std::size_t sent = 0;
  Reply reply;
  std::thread reader([&] { reply = readReply(fd, 60s); });
  // Until the server refuses (it stops reading, then closes) or 200 MB went.
  while (sent < (200u << 20) && sendAll(fd, chunk)) {
    sent += chunk.size();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) break;
  }
  ::shutdown(fd, SHUT_WR);
  reader.join();
  ::close(fd);
  return {sent, summary(reply) + " after " + std::to_string(sent >> 20) + " MB sent"};
}

Outcome fifoDocument() {
  ::unlink("hostile.fifo");
  ::mkfifo("hostile.fifo", 0600);
  Reply reply;
  bool answered = false;
  const std::string path = "hostile.fifo";  // in the server's working folder, where the bench runs it
  std::thread caller([&] {
    reply = rpc("/rpc/", envelope("getDict", "[\"" + path + "\"]"));
    answered = true;
  });
  std::this_thread::sleep_for(3s);
  // Whoever still waits on the FIFO is let go: a writer that closes at once.
  const int writer = ::open("hostile.fifo", O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  caller.join();
  ::unlink("hostile.fifo");
  return {0, summary(reply) + (answered ? "" : " (held)")};
}

// Connects the instrument unless it is connected already.
std::string createCounter(int channels, std::int64_t values) {
  const Reply connected = rpc("/rpc/", envelope("createQuolvar", "[\"1002c1\"]"));
  if (connected.status != 200 && connected.body.find("registered already") == std::string::npos)
    return "connect: " + summary(connected);
  std::string list = "[";
  for (int c = 1; c <= channels; ++c) list += (c > 1 ? ", " : "") + std::to_string(c);
  list += "]";
  const Reply created =
      rpc("/rpc/", envelope("createMeasurement", "[\"1002c1\", \"Counter\", [" + list + ", 1000, " +
                                                     std::to_string(values) + "]]"));
  return created.status == 200 ? created.body : summary(created);
}

// A Counter created, then read `reads` times: what the last read answered.
std::string counterReads(int channels, std::int64_t values, int reads) {
  const std::string created = createCounter(channels, values);
  if (created.rfind("[\"", 0) != 0) return "create: " + created;
  const std::string measurement = created.substr(2, created.find('"', 2) - 2);
  Reply r;
  for (int i = 0; i < reads; ++i) r = rpc("/rpc/1002c1/" + measurement, envelope("getData", "[]"));
  return "created; getData " + std::to_string(r.status) + ", " + std::to_string(r.body.size() >> 10) + " KB";
}

Outcome counterTenMillion() { return {0, counterReads(10, 1'000'000, 1)}; }

// The largest Counter the simulation takes on one channel: what the refusal of a larger one
// names ("at most N values per read"), or COUNTER_VALUES; 0 when neither says.
std::int64_t readCap() {
  if (const char* given = std::getenv("COUNTER_VALUES")) return std::atoll(given);
  rpc("/rpc/", envelope("createQuolvar", "[\"1002c1\"]"));
  const Reply refusal =
      rpc("/rpc/", envelope("createMeasurement", "[\"1002c1\", \"Counter\", [[1], 1000, 1000000]]"));
  const auto at = refusal.body.find("at most ");
  return at == std::string::npos ? 0 : std::atoll(refusal.body.c_str() + at + 8);
}

// The largest Counter, read ten times.
Outcome counterAtCap() {
  const std::int64_t values = readCap();
  if (values <= 0) return {0, "no cap named"};
  return {0, std::to_string(values) + " values: " + counterReads(1, values, 10)};
}

// The largest Histogram the simulation takes (kMaxBins bins), made and read once.
Outcome histogramAtMostBins() {
  const Reply connected = rpc("/rpc/", envelope("createQuolvar", "[\"1002c1\"]"));
  if (connected.status != 200 && connected.body.find("registered already") == std::string::npos)
    return {0, "connect: " + summary(connected)};
  const Reply created =
      rpc("/rpc/", envelope("createMeasurement", "[\"1002c1\", \"Histogram\", [1, 2, 1000, 1000000]]"));
  if (created.body.rfind("[\"", 0) != 0) return {0, "create: " + summary(created)};
  const std::string measurement = created.body.substr(2, created.body.find('"', 2) - 2);
  const Reply read = rpc("/rpc/1002c1/" + measurement, envelope("getData", "[]"));
  return {0, "created (" + std::to_string(created.body.size() >> 10) + " KB); getData " +
                 std::to_string(read.status) + ", " + std::to_string(read.body.size() >> 10) + " KB"};
}

// Four Counters at the cap on one instrument, then the instrument's settings twice: every
// measurement's bin positions are in that reply.
Outcome settingsOfFourCounters() {
  const std::int64_t values = readCap();
  if (values <= 0) return {0, "no cap named"};
  for (int i = 0; i < 4; ++i) {
    const std::string created = createCounter(1, values);
    if (created.rfind("[\"", 0) != 0) return {0, "create: " + created};
  }
  Reply r;
  for (int i = 0; i < 2; ++i) r = rpc("/rpc/1002c1", envelope("getSettings", "[]"));
  return {0, "4 x " + std::to_string(values) + " values; getSettings " + std::to_string(r.status) + ", " +
                 std::to_string(r.body.size() >> 10) + " KB"};
}

struct Input {
  const char* name;
  const char* what;
  std::function<Outcome()> run;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"yaml-keys", "upload: YAML, 100000 keys", yamlKeys},
      {"yaml-60mb", "upload: one 60 MB YAML text", yamlBigText},
      {"yaml-open-maps", "upload: '{a: ' x 10^6", yamlUnclosedMaps},
      {"yaml-alias-bomb", "upload: YAML alias bomb (9^10)", yamlAliasBomb},
      {"rpc-keys", "/rpc/: object of 10^6 keys", rpcManyKeys},
      {"rpc-nested-keys", "/rpc/: 10^6 keys one level down", rpcNestedKeys},
      {"rpc-brackets", "/rpc/: 10^7 unclosed brackets", rpcUnclosedBrackets},
      {"rpc-60mb-string", "/rpc/: 60 MB string argument", rpcBigString},
      {"stalled-8x60mb", "8 x 60 MB of 64 MB, stalled",
       [] { return stalledBodies(8, 64u << 20, 60u << 20); }},
      {"stalled-24x15mb", "24 x 15 MB of 16 MB, stalled",
       [] { return stalledBodies(24, 16u << 20, 15u << 20); }},
      {"chunked-endless", "/rpc/: chunked body without end", chunkedWithoutEnd},
      {"fifo-getdict", "getDict of a FIFO", fifoDocument},
      {"counter-10x1e6", "Counter 10 ch x 10^6 values", counterTenMillion},
      {"counter-at-cap", "Counter at its cap, 10 reads", counterAtCap},
      {"histogram-max-bins", "Histogram of 10^6 bins, 1 read", histogramAtMostBins},
      {"settings-4-counters", "getSettings, 4 Counters at cap", settingsOfFourCounters},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& input : inputs()) std::printf("%s\n", input.name);
    return 0;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: hostile_inputs PORT PID INPUT   (--list names the inputs)\n");
    return 2;
  }
  port = std::atoi(argv[1]);
  serverPid = std::atoi(argv[2]);
  const auto input = std::find_if(inputs().begin(), inputs().end(),
                                  [&](const Input& i) { return i.name == std::string(argv[3]); });
  if (input == inputs().end()) {
    std::fprintf(stderr, "no input named %s\n", argv[3]);
    return 2;
  }
  // Idle: the started server after a few probes.
  {
    Prober warmUp;
    std::this_thread::sleep_for(200ms);
  }
  const double idle = memoryMb("VmRSS:");
  resetPeak();
  Outcome outcome;
  Prober::Figures probe;
  {
    Prober prober;
    const auto start = Clock::now();
    outcome = input->run();
    // Probes go on for a moment after the answer, and for a second at least.
    std::this_thread::sleep_for(std::max<Clock::duration>(200ms, 1s - (Clock::now() - start)));
    prober.stop();
    probe = prober.figures();
  }
  const double peak = memoryMb("VmHWM:");
  std::this_thread::sleep_for(1s);
  const double after = memoryMb("VmRSS:");
  const double inputMb = static_cast<double>(outcome.inputBytes) / (1u << 20);
  const bool probeOk = probe.p99 <= 50 && probe.max <= 200 && probe.failed == 0;
  const bool peakOk = peak <= 4 * inputMb + 50;
  const bool afterOk = after <= 2 * idle;
  std::printf("%-32s %8.1f | %7.1f %7.1f %4d%s | %7.1f %7.1f%s | %6.1f %6.1f%s | %s\n", input->what, inputMb,
              probe.p99, probe.max, probe.failed, probeOk ? "  " : " !", peak, 4 * inputMb + 50,
              peakOk ? "  " : " !", after, idle, afterOk ? "  " : " !", outcome.answer.c_str());
  return 0;
}

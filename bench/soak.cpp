// A long run of mixed calls against a server on the simulated instruments, over one keep-alive
// connection: probe, scan, instrument settings read and changed, measurements created, read
// and removed, an instrument connected and freed now and then, and malformed requests that must
// be refused. Counts every answer that is not the expected one, and compares the server's
// resident memory at the end with its memory after a warm-up (the reference).
// Usage: soak PORT SERVER-PID [CALLS=1000000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Reply {
  int status = 0;
  std::string body;
};

// One keep-alive connection; it reconnects when the server closed it.
class Client {
 public:
  explicit Client(int port) : port_(port) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  Reply call(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& contentType = "application/json") {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) connect();
      Reply reply;
      if (sendAll(request) && read(reply)) return reply;
      ::close(fd_);
      fd_ = -1;
      buffer_.clear();
    }
    throw std::runtime_error("no answer to " + method + " " + target);
  }

 private:
  void connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  bool sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool fill() {
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  bool read(Reply& reply) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return false;
    std::string head = buffer_.substr(0, end);
    reply.status = std::atoi(head.c_str() + 9);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = head.find("content-length:");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
    while (buffer_.size() < end + 4 + length)
      if (!fill()) return false;
    reply.body = buffer_.substr(end + 4, length);
    buffer_.erase(0, end + 4 + length);
    if (head.find("connection: close") != std::string::npos) {
      ::close(fd_);
      fd_ = -1;
      buffer_.clear();
    }
    return true;
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

std::string envelope(const std::string& method, const std::string& args) {
  return R"({"method": ")" + method + R"(", "params": {"args": )" + args + R"(, "kwargs": {}}})";
}

long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: soak PORT SERVER-PID [CALLS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int pid = std::atoi(argv[2]);
  const long calls = argc > 3 ? std::atol(argv[3]) : 1'000'000;
  Client client(port);

  long made = 0, errors = 0;
  std::vector<std::string> firstErrors;
  auto expect = [&](const Reply& r, int status, const std::string& holds, const char* what) {
    ++made;
    if (r.status == status && r.body.find(holds) != std::string::npos) return;
    ++errors;
    if (firstErrors.size() < 5)
      firstErrors.push_back(std::string(what) + ": " + std::to_string(r.status) + " " +
                            r.body.substr(0, 200));
  };
  auto rpc = [&](const std::string& target, const std::string& method, const std::string& args) {
    return client.call("POST", target, envelope(method, args));
  };

  expect(rpc("/rpc/", "createQuolvar", R"(["1000c1"])"), 200, R"("id": "1000c1")", "connect");
  long warmRss = -1;
  const auto start = std::chrono::steady_clock::now();
  for (long round = 0; made < calls; ++round) {
    if (warmRss < 0 && made >= calls / 10) warmRss = residentKiB(pid);
    expect(client.call("PUT", "/", "", ""), 200, "I am alive", "probe");
    expect(rpc("/rpc/", "scanQuolvar", "[]"), 200, R"("active": 1)", "scan");
    expect(rpc("/rpc/1000c1", "getSettings", "[]"), 200, R"("channels": [)", "settings");
    expect(rpc("/rpc/1000c1", "setChannelSettings",
               R"([{"channels": [{"channelNumber": 1, "deadtime": )" + std::to_string(2000 + round % 100) +
                   "}]}]"),
           200, "null", "channel settings");
    const Reply made1 = rpc("/rpc/", "createMeasurement", R"(["1000c1", "Histogram", [1, 2, 100, 1000]])");
    expect(made1, 200, "[\"", "create measurement");
    const auto quote = made1.body.find('"', 2);
    const std::string id =
        made1.body.size() > 2 && quote != std::string::npos ? made1.body.substr(2, quote - 2) : "0";
    expect(rpc("/rpc/1000c1/" + id, "getData", "[]"), 200, "[", "measurement data");
    expect(rpc("/rpc/1000c1/" + id, "getSettings", "[]"), 200, R"("id": ")" + id, "measurement settings");
    expect(rpc("/rpc/", "removeMeasurementById", "[\"" + id + "\"]"), 200, "null", "remove measurement");
    // Malformed requests: refused with their error, the server serving on.
    expect(client.call("POST", "/rpc/", "{\"method\": \"scanQuolvar\", \"params\""), 500, "ValueError",
           "bad JSON");
    expect(client.call("POST", "/rpc/1000c1",
                       R"({"method": "getSettings", "params": {"args": null, "kwargs": {}}})"),
           500, "TypeError", "null args");
    expect(client.call("POST", "/rpc/",
                       "{\"method\": \"setName\", \"params\": {\"args\": [\"\xff\"], \"kwargs\": {}}}"),
           500, "utf-8", "not UTF-8");
    expect(client.call("POST", "/rpc/", envelope("scanQuolvar", "[]"), "text/plain"), 500, "KeyError",
           "not JSON type");
    if (round % 50 == 0) {
      expect(rpc("/rpc/", "createQuolvar", R"(["1001c1"])"), 200, "1001c1", "connect another");
      expect(rpc("/rpc/1001c1", "freeQuolvar", "[]"), 200, "null", "free it");
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long endRss = residentKiB(pid);

  std::printf("%ld calls in %.1f s (%.0f calls/s), unexpected answers: %ld\n", made, seconds, made / seconds,
              errors);
  for (const auto& e : firstErrors) std::printf("  %s\n", e.c_str());
  std::printf(
      "server resident memory: after warm-up (reference) %ld KiB, at the end %ld KiB, growth %.2f %%"
      " (goal < 5 %%)\n",
      warmRss, endRss, warmRss > 0 ? 100.0 * (endRss - warmRss) / warmRss : 0.0);
  return errors == 0 && endRss <= warmRss * 105 / 100 ? 0 : 1;
}

#pragma once
// A free port of every interface held by a socket of the test's own: listening (connections
// wait and are never accepted) or only bound (nothing answers there, and no server can bind it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace qv::testing {

class HeldPort {
 public:
  enum Mode { Bound, Listening };
  explicit HeldPort(Mode mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        (mode == Listening && ::listen(fd_, 8) != 0))
      throw std::runtime_error("no port to hold");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int port() const { return port_; }
  // Listening: true when a connection waits to be accepted.
  bool wasCalled() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nobody holds at the moment of asking, chosen at random below the range the kernel
// gives outgoing connections: a port of that range (what binding port 0 answers) can be taken as
// the local port of any test's client socket before the server binds it, which parallel runs
// saw as "Address already in use".
inline int freePort() {
  int below = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range >> below)
    below = std::max(below, 12000);
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> pick(10000, below - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = pick(random);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return port;
  }
  return HeldPort(HeldPort::Bound).port();
}

}  // namespace qv::testing

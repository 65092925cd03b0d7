#pragma once
// A free port of every interface held by a socket of the test's own: listening (connections
// wait and are never accepted) or only bound (nothing answers there, and no server can bind it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A port nobody holds at the moment of asking.
inline int freePort() { return HeldPort(HeldPort::Bound).port(); }

}  // namespace qv::testing

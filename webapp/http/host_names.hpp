#pragma once
// Which names a request may reach this server by. Any device on the network can send a request,
// and a browser page of any site can be made to send one to this machine under its own name (a
// name re-pointed here, DNS rebinding): the Host header must be a name of this machine, and a
// page's Origin a name the server answers to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

class HostNames {
 public:
  // This machine's names are looked up once, here; `given` adds names (a reverse proxy's, an
  // alias in the lab's name service), compared without case.
  explicit HostNames(std::vector<std::string> given = {});

  // The Host header names localhost, an IP address, this machine (host name, fully qualified
  // name, name under .local) or a given name; any port.
  bool allowsHost(std::optional<std::string_view> host) const;
  // True when there is no Origin (not a browser page), when the Origin names a given name (a
  // proxy in front of this server) with this server's scheme (http) and port `ownPort`, or when
  // it is the Host itself and an allowed one (the loopback names count as one host when the
  // ports agree).
  bool allowsOrigin(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                    int ownPort) const;

  const std::vector<std::string>& ownNames() const { return own_; }

 private:
  bool allowsName(const std::string& name) const;
  bool given(const std::string& name) const;

  std::vector<std::string> own_, given_;
};

// True when `host` (a name, an IPv4 address or an IPv6 one, bracketed or not) is where this
// machine's servers listen: localhost, 127.0.0.1, ::1, an address of one of its interfaces, or
// its own name. No name service is asked about other names: it could point any name here.
bool isThisMachine(std::string_view host);

}  // namespace qv::http

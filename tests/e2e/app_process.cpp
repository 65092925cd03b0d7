#include "tests/e2e/app_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/errors.hpp"
#include "tests/support/held_port.hpp"

extern char** environ;

namespace qv::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void linkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int listeningSocket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

AppTree::AppTree() {
  static std::atomic<int> counter{0};
  dir_ =
      fs::path(QV_BUILD_DIR) / "e2e-trees" / (std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  linkOrCopy(QV_APP_PATH, program());
  for (const auto& entry : fs::directory_iterator(QV_BUILD_DIR))
    if (entry.path().extension() == ".so") linkOrCopy(entry.path(), dir_ / entry.path().filename());
  fs::copy(fs::path(QV_BUILD_DIR) / "www", www(), fs::copy_options::recursive);
  writeFile(www() / "css" / "site.css", "body { color: black; }\n");
  writeFile(www() / "sub" / "inner.txt", "inner\n");
  writeFile(dir_ / "www2" / "secret.txt", "secret\n");
  writeFile(dir_ / "outside.txt", "secret\n");
  fs::create_symlink("../outside.txt", www() / "link-out");
}

AppTree::~AppTree() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

int freePort() { return qv::testing::freePort(); }

namespace {

bool hasName(const std::vector<std::string>& variables, const char* entry) {
  const char* equals = std::strchr(entry, '=');
  const std::size_t length = equals ? static_cast<std::size_t>(equals - entry + 1) : std::strlen(entry);
  for (const auto& v : variables)
    if (v.compare(0, length, entry, length) == 0) return true;
  return false;
}

}  // namespace

SpawnedApp::SpawnedApp(const AppTree& tree, const std::vector<std::string>& options,
                       const std::vector<std::string>& extraEnv) {
  static std::atomic<int> counter{0};
  const auto id = std::to_string(counter++);
  out_ = tree.dir() / ("stdout-" + id + ".txt");
  err_ = tree.dir() / ("stderr-" + id + ".txt");

  std::vector<std::string> args = {tree.program().string()};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The user settings file goes to a home folder of the test's own.
  std::vector<std::string> own = extraEnv;
  own.push_back("HOME=" + tree.dir().string());
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e)
    if (!hasName(own, *e)) envText.emplace_back(*e);
  envText.insert(envText.end(), own.begin(), own.end());
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(failed));
}

SpawnedApp::~SpawnedApp() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void SpawnedApp::interrupt() { signal(SIGINT); }

void SpawnedApp::signal(int number) { ::kill(pid_, number); }

void SpawnedApp::kill() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = 128 + SIGKILL;
}

std::optional<int> SpawnedApp::waitExit(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(2ms);  // polling interval
  }
  return status_;
}

std::string SpawnedApp::output() const { return readFile(out_); }
std::string SpawnedApp::errors() const { return readFile(err_); }

RunResult runApp(const AppTree& tree, const std::vector<std::string>& args, std::chrono::milliseconds within,
                 const std::vector<std::string>& extraEnv) {
  SpawnedApp app(tree, args, extraEnv);
  const auto status = app.waitExit(within);
  if (!status) throw std::runtime_error("the program did not end in time: " + app.errors());
  return {*status, app.output(), app.errors()};
}

AppProcess::AppProcess(const AppTree& tree, std::vector<std::string> options,
                       std::vector<std::string> extraEnv) {
  // A port found free may be taken by a parallel test before the program binds it: then the
  // program ends, and we try another port.
  for (int attempt = 1;; ++attempt) {
    if (launch(tree, options, extraEnv)) return;
    if (attempt == 3) throw std::runtime_error("the program did not start:\n" + errors());
  }
}

bool AppProcess::launch(const AppTree& tree, const std::vector<std::string>& options,
                        const std::vector<std::string>& env) {
  port_ = freePort();
  std::vector<std::string> args = {"-p", std::to_string(port_)};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("server");
  app_ = std::make_unique<SpawnedApp>(tree, args, env);

  // Ours is listening once it printed its address (with a token after it, or not); only then is
  // the probe's answer its own.
  const std::string address = std::string(":").append(std::to_string(port_));
  const auto printed = [&] {
    const std::string out = output();
    return out.find(address + "\n") != std::string::npos ||
           out.find(address + "/?token=") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!printed() || !answersProbe()) {
    if (waitExit(0ms)) return false;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the program did not answer the alive probe in time:\n" + errors());
    std::this_thread::sleep_for(5ms);  // polling interval, not a wait for readiness
  }
  return true;
}

bool AppProcess::answersProbe() const {
  try {
    return http::request("PUT", "127.0.0.1", port_, "/", "", "", 500ms).body == "I am alive";
  } catch (const qv::Error&) {
    return false;
  }
}

http::HttpReply AppProcess::call(const std::string& method, const std::string& target,
                                 const std::string& body, const Headers& headers) const {
  http::ClientRequest r;
  r.method = method;
  r.target = target;
  r.body = body;
  r.headers = headers;
  // Generous: the heaviest calls (a 100,000-record set-up compared) take 6-7 s in the sanitized
  // build on an idle machine, more on a loaded 2-core one; only a hung server reaches it.
  return http::send("127.0.0.1", port_, r, 30s);
}

http::HttpReply AppProcess::rpc(const std::string& target, const std::string& envelope) const {
  return call("POST", target, envelope, {{"Content-Type", "application/json"}});
}

SilentListener::SilentListener() { fd_ = listeningSocket(port_); }
SilentListener::~SilentListener() { ::close(fd_); }

RawConnection::RawConnection(int port, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
      throw std::runtime_error(std::string("cannot bind to ") + from + ": " + std::strerror(errno));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// The number of complete replies at the start of `data`.
int completeReplies(const std::string& data) {
  int count = 0;
  std::size_t at = 0;
  while (true) {
    const auto end = data.find("\r\n\r\n", at);
    if (end == std::string::npos) return count;
    std::string head = data.substr(at, end - at);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    if (auto p = head.find("content-length:"); p != std::string::npos)
      length = std::stoul(head.substr(p + 15));
    if (data.size() < end + 4 + length) return count;
    at = end + 4 + length;
    ++count;
  }
}

}  // namespace

std::string RawConnection::readReplies(int count, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string data;
  char buffer[4096];
  while (completeReplies(data) < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

bool RawConnection::closedByPeer(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  char buffer[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

}  // namespace qv::e2e

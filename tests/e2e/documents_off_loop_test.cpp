// Documents and files are read off the event loop: the alive probe answers while a large upload
// is parsed, files that are not regular (a FIFO) are refused at once instead of waiting for a
// writer, and a document beyond the value limit is refused with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/app_process.hpp"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

std::string envelope(const std::string& method, const std::string& args) {
  return R"({"method": ")" + method + R"(", "params": {"args": )" + args + R"(, "kwargs": {}}})";
}

// A file in the server's working directory (this process's), removed when dropped.
struct WorkingFile {
  // The process's number goes before the extension, which decides whether the server reads it.
  explicit WorkingFile(const std::string& file)
      : name(std::filesystem::path(file).stem().string() + "-" + std::to_string(::getpid()) +
             std::filesystem::path(file).extension().string()),
        path(std::filesystem::current_path() / name) {}
  ~WorkingFile() { std::filesystem::remove(path); }
  std::string name;
  std::filesystem::path path;
};

TEST(DocumentsOffTheLoop, TheProbeAnswersWhileALargeUploadIsRead) {
  AppTree tree;
  AppProcess app(tree, {"--mock", "--debug"});
  // About 8 MB of YAML in 100000 members: no set-up, so refused once read.
  std::string document;
  for (int i = 0; i < 100'000; ++i)
    document += "member" + std::to_string(i) + ": " + std::string(64, 'v') + "\n";
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.yaml\"\r\n\r\n" + document +
      "\r\n--b--\r\n";
  std::atomic<bool> answered{false};
  http::HttpReply upload;
  std::thread uploader([&] {
    http::ClientRequest r{"POST",
                          "/upload?method=load_configuration",
                          body,
                          {{"Content-Type", "multipart/form-data; boundary=b"}}};
    upload = http::send("127.0.0.1", app.port(), r, 50s);
    answered = true;
  });
  int probes = 0;
  while (!answered) {
    EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
    ++probes;
  }
  uploader.join();
  EXPECT_EQ(upload.status, 500);
  EXPECT_NE(upload.body.find("Error in the configuration file formatting"), std::string::npos) << upload.body;
  // The server's own log orders the events: a probe answered between the start and the end of
  // the reading.
  const std::string log = app.errors();
  const auto start = log.find("Reading the uploaded document of");
  const auto end = log.find("Read the uploaded document", start);
  ASSERT_NE(start, std::string::npos) << log.substr(0, 2000);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(log.find("The server is alive", start), end)
      << "no probe answered while the document was read (" << probes << " probes in all)";
}

TEST(DocumentsOffTheLoop, FilesThatAreNotRegularAreRefusedAtOnce) {
  AppTree tree;
  AppProcess app(tree);
  WorkingFile fifo("waiting.yaml");
  ASSERT_EQ(::mkfifo(fifo.path.c_str(), 0600), 0);
  for (const char* method : {"getDict", "load"}) {
    const auto reply = app.rpc("/rpc/", envelope(method, "[\"" + fifo.name + "\"]"));
    EXPECT_EQ(reply.status, 500) << method;
    EXPECT_NE(reply.body.find("'" + fifo.name + "' is not a set-up document"), std::string::npos)
        << reply.body;
  }
  // The same below the front-end folder: a download fails, a static file is not found.
  ASSERT_EQ(::mkfifo((tree.www() / "pipe").c_str(), 0600), 0);
  const auto download = app.call("GET", "/files/pipe");
  EXPECT_EQ(download.status, 500);
  EXPECT_NE(download.body.find("'pipe' is not a regular file"), std::string::npos) << download.body;
  EXPECT_EQ(app.call("GET", "/static/pipe").status, 404);
  EXPECT_EQ(app.call("PUT", "/").body, "I am alive");
}

TEST(DocumentsOffTheLoop, ADocumentBeyondTheValueLimitIsRefusedWithItsReason) {
  AppTree tree;
  AppProcess app(tree);
  WorkingFile file("many-values.yaml");
  {
    // JSON text, which documents may be: the same limit as YAML, read fast enough under the
    // sanitizers on two cores. The list and its items are one value too many.
    std::ofstream out(file.path);
    out << '[';
    for (int i = 0; i < 1'000'000; ++i) out << (i ? ",0" : "0");
    out << ']';
  }
  const auto reply = app.rpc("/rpc/", envelope("getDict", "[\"" + file.name + "\"]"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("ValueError: The document holds more than 1000000 values"), std::string::npos)
      << reply.body;
}

}  // namespace
}  // namespace qv::e2e

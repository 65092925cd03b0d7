#include "library/loader.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace qv::lib {
namespace {

namespace fs = std::filesystem;

TEST(Loader, CandidatesAreTheDefaultSearchThenTheInstallFolder) {
  const std::string arch = sizeof(void*) == 8 ? "x64" : "x86";
  EXPECT_EQ(backendCandidates("libquolvar.so", nullptr), std::vector<std::string>{"libquolvar.so"});
  EXPECT_EQ(backendCandidates("libquolvar.so", ""), std::vector<std::string>{"libquolvar.so"});
  EXPECT_EQ(backendCandidates("libquolvar.so", "/opt/qv"),
            (std::vector<std::string>{"libquolvar.so", "/opt/qv/driver/" + arch + "/cpp/libquolvar.so",
                                      "/opt/qv/driver/" + arch + "/libquolvar.so"}));
}

TEST(Loader, NothingLoadableAsksToReinstall) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"libquolvar-missing.so", "/nonexistent/driver/x64/cpp/libquolvar-missing.so"},
      {"libm.so.6"},  // loads, but is no instrument library
  };
  for (const auto& candidates : cases) {
    try {
      openBackend(candidates);
      ADD_FAILURE() << "loaded from " << ::testing::PrintToString(candidates);
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(),
                   "The Quolvar instrument library could not be loaded. "
                   "Please reinstall the Quolvar instrument software.");
    }
  }
}

// The path of the stand-in backend that the default search finds beside the tests.
std::string defaultBackendPath() {
  Library& library = openBackend({kBackendFileName});
  Dl_info info{};
  if (!dladdr(static_cast<void*>(&library), &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

TEST(Loader, FindsTheLibraryBelowTheInstallFolder) {
  const std::string built = defaultBackendPath();
  ASSERT_FALSE(built.empty());
  const fs::path install = fs::temp_directory_path() / ("qv-install-" + std::to_string(::getpid()));
  const std::string name = "libquolvar-installed-test.so";
  const fs::path driver = install / "driver" / (sizeof(void*) == 8 ? "x64" : "x86") / "cpp";
  fs::create_directories(driver);
  fs::copy_file(built, driver / name);

  Library& library = openBackend(backendCandidates(name, install.c_str()));
  EXPECT_EQ(library.getVersion(), "1.0.0-0-gstandin");
  fs::remove_all(install);
}

TEST(Loader, InstrumentLibraryCanBeReplacedAndRestored) {
  Library& loaded = instrumentLibrary();
  EXPECT_EQ(&loaded, &instrumentLibrary());  // loaded once
  EXPECT_EQ(loaded.getVersion(), "1.0.0-0-gstandin");
  setInstrumentLibrary(nullptr);
  EXPECT_EQ(&instrumentLibrary(), &loaded);  // the same shared library, loaded again
}

}  // namespace
}  // namespace qv::lib

#include "library/elf_check.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qv::lib {
namespace {

namespace fs = std::filesystem;

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = -1;  // not checked
#endif

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool readAt(int fd, void* into, std::size_t bytes, std::uint64_t offset) {
  return ::pread(fd, into, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// Folders named in /etc/ld.so.conf.d/*.conf, one per line.
std::vector<std::string> configuredFolders() {
  std::vector<std::string> folders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/etc/ld.so.conf.d", ec)) {
    if (entry.path().extension() != ".conf") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.front() == '/') folders.push_back(line.substr(0, line.find_first_of(" \t#")));
  }
  return folders;
}

}  // namespace

std::optional<std::string> elfProblem(const std::string& path) {
  Descriptor in{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat info {};
  if (in.fd < 0 || ::fstat(in.fd, &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  Header header{};
  if (!readAt(in.fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return std::string("not an ELF file");
  if (header.e_ident[EI_CLASS] != kClass || (kMachine >= 0 && header.e_machine != kMachine))
    return std::string("built for another kind of processor");
  if (header.e_type != ET_DYN) return std::string("not a shared library");
  if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 ||
      header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ProgramHeader) > size)
    return std::string("its program headers lie past the file's end");
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ProgramHeader segment{};
    if (!readAt(in.fd, &segment, sizeof segment, header.e_phoff + std::uint64_t{i} * sizeof segment))
      return std::string("its program headers cannot be read");
    if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
        (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
      return std::string("a segment lies past the file's end (") + std::to_string(size) + " bytes)";
  }
  return std::nullopt;
}

std::vector<std::string> defaultLibraryFolders() {
  // The loader's own list for this program: LD_LIBRARY_PATH, its RUNPATH, the system's folders.
  std::vector<std::string> folders;
  if (void* self = dlopen(nullptr, RTLD_LAZY)) {
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
      auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
      *info = size;
      if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0)
        for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
    }
    dlclose(self);
  }
  // The folders its cache is built from.
  for (auto& folder : configuredFolders()) folders.push_back(std::move(folder));
  return folders;
}

std::optional<std::string> locateLibrary(const std::string& fileName,
                                         const std::vector<std::string>& folders) {
  std::error_code ec;
  for (const auto& folder : folders) {
    const fs::path file = fs::path(folder) / fileName;
    if (fs::exists(file, ec)) return file.string();
  }
  return std::nullopt;
}

}  // namespace qv::lib

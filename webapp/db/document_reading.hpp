#pragma once
// Reading a configuration document needs no registry, so it may run on any thread (the server
// reads uploads and files on a worker): text or file into a document, and the document checked
// for a restore. Only the registry's step after it (the library's classes, the scan, the
// restore) runs on the registry's thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"
#include "webapp/db/setup_document.hpp"

namespace qv::db {

// A document file is a set-up of some kilobytes; this leaves room for large ones.
inline constexpr std::size_t kMaxDocumentFileBytes = 64u << 20;

struct CheckedDocument {
  Value document;
  // Why a restore could not apply it, or nullopt (the set-up then still to be confirmed with the
  // library).
  std::optional<std::string> problem;
  std::optional<SetUp> setUp;
};

// Reads the set-up a restore would apply, all but the library's part.
CheckedDocument checkedDocument(Value document);
// A text read as a document and checked; a text that is no document is a problem too.
CheckedDocument readDocumentText(std::string_view text);

// The document in a file: a set-up document named by a client (readFileByName: inside the working
// directory, a document extension, nothing hidden; one refusal text for every reason), or any
// file (the command line's). Regular files only, up to kMaxDocumentFileBytes.
Value readDocumentFile(const std::string& name, bool anywhere);

}  // namespace qv::db

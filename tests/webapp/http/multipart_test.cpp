// Form data: multipart bodies (boundaries, quoting, line ends, limits, large files) and
// URL-encoded pairs.
#include "webapp/http/multipart.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace qv::http {
namespace {

std::string part(const std::string& boundary, const std::string& headers, const std::string& body) {
  return "--" + boundary + "\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}

std::string describe(const std::vector<FormPart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out +=
        p.name + (p.filename ? "[" + *p.filename + "]" : "") + (p.isFile() ? "F" : "") + "=" + p.body + "|";
  }
  return out;
}

TEST(Multipart, ReadsPartsAsSent) {
  struct Case {
    const char* label;
    std::string contentType;
    std::string body;
    std::string parts;
  };
  const std::string b = "XyZ-42";
  const Case cases[] = {
      {"a field and a file; preamble and epilogue are ignored", "multipart/form-data; boundary=" + b,
       "preamble\r\n" + part(b, R"(Content-Disposition: form-data; name="method")", "load_configuration") +
           part(b,
                "Content-Disposition: form-data; name=\"file\"; filename=\"a.yaml\"\r\nContent-Type: "
                "text/yaml",
                "a: 1") +
           "--" + b + "--\r\nepilogue",
       "method=load_configuration|file[a.yaml]F=a: 1|"},
      {"line ends inside the content stay, also a last one",
       "Multipart/Form-Data; charset=utf-8; boundary=\"" + b + "\"",
       part(b, R"(content-disposition: form-data; name="file"; filename="x")",
            "a\r\nb\nc\r--" + b.substr(0, 3) + "\r\n") +
           "--" + b + "--",
       "file[x]F=a\r\nb\nc\r--XyZ\r\n|"},
      {"an empty file name is no file; quoted names keep ; and escaped quotes",
       "multipart/form-data; boundary=" + b,
       part(b, R"(Content-Disposition: form-data; name="a;\"b\""; filename="")", "") + "--" + b + "--",
       "a;\"b\"[]=|"},
      {"blanks after a delimiter are padding", "multipart/form-data; boundary=" + b,
       "--" + b + "  \r\nContent-Disposition: form-data; name=k\r\n\r\nv\r\n--" + b + "--", "k=v|"},
      {"a body with no parts", "multipart/form-data; boundary=" + b, "--" + b + "--\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(parseMultipart(c.contentType, c.body)), c.parts);
  }
}

TEST(Multipart, RefusesWhatItCannotReadWithinLimits) {
  const std::string b = "bnd";
  const std::string type = "multipart/form-data; boundary=" + b;
  const std::string field = part(b, R"(Content-Disposition: form-data; name="k")", "v");
  struct Case {
    const char* label;
    std::string contentType;
    std::string body;
  };
  const Case cases[] = {
      {"no boundary", "multipart/form-data", field + "--bnd--"},
      {"another media type", "text/plain; boundary=bnd", field + "--bnd--"},
      {"no closing delimiter", type, field},
      {"a part without disposition", type, part(b, "Content-Type: text/plain", "v") + "--bnd--"},
      {"a part without name", type, part(b, "Content-Disposition: form-data", "v") + "--bnd--"},
      {"not form-data", type, part(b, "Content-Disposition: attachment; name=k", "v") + "--bnd--"},
      {"headers that are not UTF-8", type,
       part(b, "Content-Disposition: form-data; name=\"\xff\"", "v") + "--bnd--"},
      {"an unterminated quote", type, part(b, "Content-Disposition: form-data; name=\"k", "v") + "--bnd--"},
      {"a delimiter followed by junk", type, "--bndjunk\r\n" + field + "--bnd--"},
      {"too many parts", type, field + field + field + "--bnd--"},
      {"headers beyond the limit", type,
       part(b, "Content-Disposition: form-data; name=k\r\nX: " + std::string(300, 'x'), "v") + "--bnd--"},
  };
  const MultipartLimits limits{2, 256};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW(parseMultipart(c.contentType, c.body, limits), ValueError);
  }
}

TEST(Multipart, LargeFilesArriveByteForByte) {
  const std::string b = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
  std::string content;
  content.reserve(8u << 20);
  for (std::size_t i = 0; content.size() < (8u << 20); ++i) {
    content += static_cast<char>(i * 7919 % 256);
    if (i % 4096 == 0) content += "\r\n--" + b.substr(0, b.size() - 1);  // near misses of the delimiter
  }
  const std::string body =
      part(b, R"(Content-Disposition: form-data; name="file"; filename="big.bin")", content) + "--" + b +
      "--\r\n";
  const auto parts = parseMultipart("multipart/form-data; boundary=" + b, body);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].body == content);
}

TEST(UrlEncoded, PairsDecodedOnce) {
  const auto pairs = parseUrlEncoded("method=load_configuration&a+b=c%2Bd%20e;x=%2541&novalue&=empty&last=");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"method", "load_configuration"}, {"a b", "c+d e"}, {"x", "%41"}, {"last", ""}};
  EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace qv::http

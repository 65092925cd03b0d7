#include "webapp/http/request_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::http {
namespace {

TEST(RequestHead, EndIsFoundWhereverThePiecesBreak) {
  const std::string head = "PUT / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string all = head + "body";
  // Every way of cutting the bytes in two: the second look finds the blank line once.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    std::size_t searched = 0;
    const std::size_t first = headLength(std::string_view(all).substr(0, cut), searched);
    const std::size_t second = first ? first : headLength(all, searched);
    EXPECT_EQ(second, head.size()) << cut;
  }
  std::size_t searched = 0;
  EXPECT_EQ(headLength("PUT / HTTP/1.1\r\nHost: x\r\n", searched), 0u);
}

TEST(RequestHead, FoldedLinesAreFound) {
  EXPECT_FALSE(hasFoldedLine("PUT / HTTP/1.1\r\nHost: x\r\nA: b c\r\n\r\n"));
  EXPECT_TRUE(hasFoldedLine("PUT / HTTP/1.1\r\nHost: x\r\nA: b\r\n c\r\n\r\n"));
  EXPECT_TRUE(hasFoldedLine("PUT / HTTP/1.1\r\nHost: x\r\nA: b\r\n\tc\r\n\r\n"));
}

TEST(RequestHead, BareLineFeedsAreFoundFromWhereTheLastLookEnded) {
  EXPECT_FALSE(hasBareLineFeed("PUT / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(hasBareLineFeed("PUT / HTTP/1.1\nHost: x\n\n"));
  EXPECT_TRUE(hasBareLineFeed("PUT / HTTP/1.1\r\nHost: x\n\r\n"));
  EXPECT_TRUE(hasBareLineFeed("\n"));
  // A CRLF cut between its two bytes: the CR arrived with the earlier piece.
  const std::string head = "PUT / HTTP/1.1\r\nHost: x\r\n";
  for (std::size_t from = 0; from <= head.size(); ++from) EXPECT_FALSE(hasBareLineFeed(head, from)) << from;
  EXPECT_TRUE(hasBareLineFeed(head + "A: b\n", head.size()));
}

TEST(RequestHead, ChunkedAloneIsTheCodingUnderstood) {
  for (const char* value : {"chunked", " Chunked ", "CHUNKED"})
    EXPECT_TRUE(transferCodingSupported(value)) << value;
  for (const char* value : {"", "gzip", "gzip, chunked", "chunked, gzip", "identity", "chunkedx"})
    EXPECT_FALSE(transferCodingSupported(value)) << value;
}

}  // namespace
}  // namespace qv::http

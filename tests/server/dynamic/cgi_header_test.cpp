// A program's header block read from a pipe in large pieces: where the block ends, that the
// bytes after it stay, in order, for the body, and the failures (output that ends first).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "server/dynamic/cgi_gateway.h"

namespace {

struct HeaderOutcome {
  uint32_t result;
  std::string block;
  std::string bodyStart;
};

// Writes output into a pipe in the given pieces (the rest at once after the last size),
// closes it, and reads the header block from the other end.
HeaderOutcome ReadFrom(const std::string& output, const std::vector<size_t>& pieces,
                       CgiLineEnds lineEnds = CgiLineEnds::kCrLf) {
  File readEnd, writeEnd;
  EXPECT_EQ(0u, CreateAnonymousPipe(readEnd, writeEnd));
  std::thread writer([&] {
    size_t at = 0;
    for (size_t piece : pieces) {
      if (at >= output.size()) break;
      size_t length = std::min(piece, output.size() - at);
      size_t done = 0;
      (void)WritePipe(writeEnd, output.data() + at, length, done, kWaitForever);
      at += length;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    size_t done = 0;
    if (at < output.size())
      (void)WritePipe(writeEnd, output.data() + at, output.size() - at, done, kWaitForever);
    CloseFile(writeEnd);
  });
  std::string buffer(kCgiHeaderCapacity, '\0');
  CgiHeaderRead read{};
  HeaderOutcome outcome{ReadCgiHeaderBlock(readEnd, buffer.data(), read, lineEnds), "", ""};
  writer.join();
  outcome.block = buffer.substr(0, read.blockLength);
  outcome.bodyStart = buffer.substr(read.blockLength, read.readLength - read.blockLength);
  return outcome;
}

const std::vector<std::vector<size_t>> kSplits = {
    {}, std::vector<size_t>(31, 1), {25, 2, 1}, {26}, {27, 3}, {3, 4000}};

TEST(CgiHeaderBlockTest, EndsAtTheFirstEmptyLineAndKeepsTheBodyBytes) {
  const std::string big(9000, 'h');
  struct Row {
    const char* name;
    std::string output;
    std::string block;    // expected block; the body start is what follows it in output
  } rows[] = {
      {"ordinary", "Content-type: text/plain\r\n\r\nbody\r\n\r\nmore",
       "Content-type: text/plain\r\n\r\n"},
      {"empty block", "\r\nthe body", "\r\n"},
      {"empty block and nothing else", "\r\n", "\r\n"},
      {"two lines", "Status: 404 Not found\r\nX: y\r\n\r\n", "Status: 404 Not found\r\nX: y\r\n\r\n"},
      {"no end within 8191 bytes", big, big.substr(0, 8191)},
  };
  for (const Row& row : rows) {
    for (const std::vector<size_t>& split : kSplits) {
      SCOPED_TRACE(std::string(row.name) + ", pieces " + std::to_string(split.size()));
      HeaderOutcome outcome = ReadFrom(row.output, split);
      ASSERT_EQ(0u, outcome.result);
      EXPECT_EQ(row.block, outcome.block);
      // Whatever came with the block is the body's beginning, in order.
      EXPECT_EQ(row.output.substr(row.block.size(), outcome.bodyStart.size()), outcome.bodyStart);
    }
  }
}

TEST(CgiHeaderBlockTest, OutputEndingBeforeTheBlockFails) {
  struct Row {
    const char* name;
    std::string output;
  } rows[] = {
      {"nothing at all", ""},
      {"one byte", "C"},
      {"bare line feeds", "Content-type: text/plain\n\nbody\n"},
      {"a single CR LF after a line", "Content-type: text/plain\r\n"},
      {"lone CR", "\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(0u, ReadFrom(row.output, {}).result);
  }
}

// Scripts of the listed types end their lines as today's programs do: a bare LF is a line
// end too, in any mix with CR LF, and the first empty line ends the block.
TEST(CgiHeaderBlockTest, ListedScriptsMayEndLinesWithBareLineFeeds) {
  struct Row {
    const char* name;
    std::string output;
    std::string block;
  } rows[] = {
      {"bare line feeds", "Content-type: text/plain\n\nbody\n\n", "Content-type: text/plain\n\n"},
      {"CR LF as before", "Content-type: text/plain\r\n\r\nbody\n\n", "Content-type: text/plain\r\n\r\n"},
      {"LF then CR LF", "A: b\nC: d\n\r\nbody", "A: b\nC: d\n\r\n"},
      {"CR LF then LF", "A: b\r\n\nbody\r\n\r\n", "A: b\r\n\n"},
      {"empty block", "\nthe body", "\n"},
  };
  for (const Row& row : rows) {
    for (const std::vector<size_t>& split : kSplits) {
      SCOPED_TRACE(std::string(row.name) + ", pieces " + std::to_string(split.size()));
      HeaderOutcome outcome = ReadFrom(row.output, split, CgiLineEnds::kCrLfOrLf);
      ASSERT_EQ(0u, outcome.result);
      EXPECT_EQ(row.block, outcome.block);
      EXPECT_EQ(row.output.substr(row.block.size(), outcome.bodyStart.size()), outcome.bodyStart);
    }
  }
  EXPECT_NE(0u, ReadFrom("Content-type: text/plain\n", {}, CgiLineEnds::kCrLfOrLf).result);
}

}  // namespace

// Document delivery: large files byte-exact across views, empty files, the Accept test,
// conditional requests with files of this year, and the 0.9 answer.
#include <gtest/gtest.h>

#include <string>

#include "server/core/document_delivery.h"
#include "tests/server/dispatch/data_directory.h"

namespace {

using DeliveryTest = ServedDirectoryTest;

// Writes files, requests them through the reader and dispatch, and compares the bytes that come
// back with an answer built from the file's own size and times. That answer can only be built once
// the file is written, because building it opens the file. Ask returns the answer, or leaves it in
// a connection handed to it so that byte count and status can be checked too; two tests call the
// sending and Accept functions directly. Large bodies come from a generator with a fixed seed, so
// runs agree and a repeated or shifted view shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST_F(DeliveryTest, SendsALargeFileByteExactAcrossThreeViews) {
  std::string contents = Pattern(1200000);
  Write("big.bin", contents);
  SocketConnection pair;
  Ask("GET /big.bin HTTP/1.0\r\n\r\n", &pair);
  // Only the body counts here: the answer also holds a status line and headers, yet the count is
  // exactly the file's 1200000 bytes.
  EXPECT_EQ(pair.connection->bytesSent, 1200000u);
  std::string answer = pair.Answer();
  ASSERT_EQ(answer, ExpectedDocument("big.bin", "application/octet-string", contents));

  SocketConnection old;
  Ask("GET /big.bin\r\n", &old);
  // An HTTP/0.9 answer is the bare file. Comparing inside EXPECT_TRUE keeps a failure from
  // printing both long strings.
  EXPECT_TRUE(old.Answer() == contents);
}

TEST_F(DeliveryTest, SendFileContentsCountsEveryByte) {
  // The sizes sit on the edges of a view: nothing to send, one byte, exactly one full view, and a
  // second view of a single byte.
  for (size_t size : {size_t{0}, size_t{1}, kDeliveryViewSize, kDeliveryViewSize + 1}) {
    SCOPED_TRACE(size);
    std::string contents = Pattern(size);
    Write("f.bin", contents);
    File file;
    ASSERT_EQ(OpenFileShared("f.bin", kFileAccessRead, kFileShareRead, kOpenExisting, file), 0u);
    SocketConnection pair;
    pair.CollectAnswer();
    // Starts at a value that is none of the sizes, so the empty file shows that the counter is set
    // to 0 and not left alone or added to.
    uint32_t counter = 77;
    EXPECT_EQ(SendFileContents(pair.connection, file, &counter), 0u);
    EXPECT_EQ(counter, size);
    EXPECT_TRUE(pair.Answer() == contents);
  }
}

TEST_F(DeliveryTest, AnswersAnEmptyFileWithLengthZero) {
  Write("empty.txt", "");
  EXPECT_EQ(Ask("GET /empty.txt HTTP/1.0\r\n\r\n"), ExpectedDocument("empty.txt", "text/plain", ""));
}

TEST_F(DeliveryTest, RefusesTypesTheAcceptHeadersExclude) {
  Write("photo.jpg", "JFIF");
  Write("page.htm", "<P>");
  const std::string refused =
      ExpectedError10(400, "This document is of a type which is not supported by your browser");
  const std::string photo = ExpectedDocument("photo.jpg", "image/jpeg", "JFIF");
  struct Row {
    const char* name;
    std::string request;
    std::string answer;
  } rows[] = {
      {"only gif", "GET /photo.jpg HTTP/1.0\r\nAccept: image/gif\r\n\r\n", refused},
      {"major type", "GET /photo.jpg HTTP/1.0\r\nAccept: image/*\r\n\r\n", photo},
      {"any type", "GET /photo.jpg HTTP/1.0\r\nAccept: text/plain, */*; q=0.1\r\n\r\n", photo},
      {"second header", "GET /photo.jpg HTTP/1.0\r\nAccept: image/gif\r\naccept: IMAGE/JPEG\r\n\r\n",
       photo},
      {"lone star at the end", "GET /photo.jpg HTTP/1.0\r\nAccept: text/html, *\r\n\r\n", photo},
      {"parameter is no type", "GET /photo.jpg HTTP/1.0\r\nAccept: text/html;q=image/jpeg\r\n\r\n",
       refused},
      {"no accept header", "GET /photo.jpg HTTP/1.0\r\n\r\n", photo},
      {"0.9 client", "GET /photo.jpg\r\n", "JFIF"},
      {"html always", "GET /page.htm HTTP/1.0\r\nAccept: text/x-foo\r\n\r\n",
       ExpectedDocument("page.htm", "text/html", "<P>")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Ask(row.request), row.answer);
  }
}

// A semicolon ends an item just as a comma does, so image/jpeg after it counts, while
// "q=image/jpeg" in the test above does not, as that piece begins with "q=". Without a header
// block, as for an HTTP/0.9 request, every type passes.
TEST(CheckAccept, MatchesItemsNotTheirNeighbours) {
  HeaderBlock block{};
  char line[] = "Accept: image/gif;image/jpeg";
  block.lines[0] = line;
  EXPECT_TRUE(CheckAccept("image/jpeg", &block));
  EXPECT_FALSE(CheckAccept("image/png", &block));
  EXPECT_FALSE(CheckAccept("audio/basic", &block));
  EXPECT_TRUE(CheckAccept("audio/basic", nullptr));
}

// A file written this year: its Last-modified date, sent back, must give 304, which a
// reading of two-digit years as the 1900s never allowed.
TEST_F(DeliveryTest, AnswersNotModifiedForTheDateItSent) {
  Write("page.htm", "<P>current");
  std::string lastModified = HttpDate(LastWrite("page.htm"));
  // Also keeps size() - 4 below from wrapping round, should the date come back empty.
  ASSERT_GE(lastModified.size(), 20u);
  SocketConnection pair;
  Ask("GET /page.htm HTTP/1.0\r\nIf-modified-since: " + lastModified + "\r\n\r\n", &pair);
  // The 304 has no body but still gives the file's length, here 10 for "<P>current".
  EXPECT_EQ(pair.Answer(), ExpectedDocument("page.htm", "text/html", "", 304));
  EXPECT_EQ(pair.connection->bytesSent, 0xFFFFFFFFu);   // logged as "-"
  EXPECT_EQ(pair.connection->statusCode, 304);

  // One second before the last write, the smallest step an HTTP date can show, already counts as
  // modified.
  std::string earlier = HttpDate(LastWrite("page.htm") - kFileTimeTicksPerSecond);
  EXPECT_EQ(Ask("GET /page.htm HTTP/1.0\r\nIf-modified-since: " + earlier + "\r\n\r\n"),
            ExpectedDocument("page.htm", "text/html", "<P>current"));
  // A date that ends with its seconds is no date: the whole document comes.
  std::string cut = lastModified.substr(0, lastModified.size() - 4);
  EXPECT_EQ(Ask("GET /page.htm HTTP/1.0\r\nIf-modified-since: " + cut + "\r\n\r\n"),
            ExpectedDocument("page.htm", "text/html", "<P>current"));
}

}  // namespace

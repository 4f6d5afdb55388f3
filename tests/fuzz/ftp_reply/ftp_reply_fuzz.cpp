// What an FTP server sends the gateway, fed whole and then byte by byte or in random
// pieces: reply lines on the control connection (multi-line "123-" replies included)
// through the reply reader, and directory listings on the data connection (UNIX "LIST"
// lines or bare names) through the listing to HTML page. Neither may depend on how the
// network cut the bytes; every reply read is a code of three digits with its line, and
// no name of a listing becomes markup of the page.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/connection.h"
#include "server/proxy/proxy.h"
#include "tests/fuzz/support/fuzz_site.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr size_t kByteByByteLimit = 2048;   // longer inputs go in random pieces: faster
constexpr size_t kReplyCapacity = 1024;     // the gateway's reply buffer
// Longer listing lines may fill one piece of the page and be cut mid-tag; the markup check
// is made only below this.
constexpr size_t kCheckedLineLimit = 600;
constexpr const char* kListingPath = "/pub/files/";
constexpr const char* kPageEnd = "</PRE>\r\n</BODY>\r\n</HTML>\r\n";
// The only markup a listing page holds.
constexpr const char* kPageTags[] = {"<HTML>", "</HTML>", "<HEAD>", "</HEAD>", "<TITLE>",
                                     "</TITLE>", "<BODY>", "</BODY>", "<H1>", "</H1>", "<P>",
                                     "<PRE>", "</PRE>", "<A HREF=\"", "</A>", "<IMG SRC=\""};

struct Outcome {
  std::vector<std::string> replies;
  std::string answer;
};

Outcome Run(const std::string& bytes, FeedMode mode, uint32_t seed, bool listing, bool unixMode) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
  CollectedConnection collected;
  Outcome outcome;
  {
    SocketFeeder feeder(ends[1], ends[0], bytes, mode, seed, true);
    if (listing) {
      SendFtpListing(collected.connection, ends[0], unixMode, kListingPath);
    } else {
      char reply[kReplyCapacity];
      for (;;) {
        const int code = ReadFtpReply(ends[0], reply, sizeof reply);
        if (code < 0) break;
        if (code > 999 || strnlen(reply, sizeof reply) == sizeof reply) abort();
        // The code is the line's own first three digits, then a space.
        if (reply[0] != '0' + code / 100 || reply[1] != '0' + code / 10 % 10 ||
            reply[2] != '0' + code % 10 || reply[3] != ' ') {
          abort();
        }
        outcome.replies.emplace_back(reply);
      }
    }
    feeder.Finish();
  }
  outcome.answer = collected.Answer();
  close(ends[0]);
  close(ends[1]);
  return outcome;
}

bool LinesShort(const std::string& bytes) {
  size_t start = 0;
  for (;;) {
    const size_t end = bytes.find('\n', start);
    if ((end == std::string::npos ? bytes.size() : end) - start > kCheckedLineLimit) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Every "<" of the page starts one of its own tags, and every attribute holds no quote,
// angle bracket or blank: the listing's names reach the page escaped or encoded only.
void CheckMarkup(const std::string& page) {
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    const char* tag = nullptr;
    for (const char* known : kPageTags) {
      if (page.compare(at, std::strlen(known), known) == 0) tag = known;
    }
    if (tag == nullptr) abort();
    const size_t length = std::strlen(tag);
    if (tag[length - 1] != '"') continue;
    const size_t close = page.find('"', at + length);
    if (close == std::string::npos || page.compare(close, 2, "\">") != 0) abort();
    for (size_t i = at + length; i < close; ++i) {
      const unsigned char byte = static_cast<unsigned char>(page[i]);
      if (byte <= ' ' || byte == '<' || byte == '>') abort();
    }
  }
  for (size_t at = page.find('>'); at != std::string::npos; at = page.find('>', at + 1)) {
    // A ">" closes a tag: the text before it, back to the "<", holds no other ">".
    const size_t open = page.rfind('<', at);
    if (open == std::string::npos || page.find('>', open) != at) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const PiecewiseFeed feed = TakePiecewiseFeed(input, kByteByByteLimit);
  const FeedMode mode = feed.mode;
  const uint32_t seed = feed.seed;
  const std::string& bytes = feed.bytes;
  const bool listing = (flags & 1) != 0;
  const bool unixMode = (flags & 2) != 0;

  const Outcome whole = Run(bytes, FeedMode::kWhole, 0, listing, unixMode);
  const Outcome pieces = Run(bytes, mode, seed, listing, unixMode);
  if (whole.replies != pieces.replies || whole.answer != pieces.answer) abort();
  if (!listing) return 0;

  const std::string& page = whole.answer;
  if (page.compare(0, 6, "<HTML>") != 0 || page.size() < std::strlen(kPageEnd) ||
      page.compare(page.size() - std::strlen(kPageEnd), std::string::npos, kPageEnd) != 0) {
    abort();
  }
  if (LinesShort(bytes)) CheckMarkup(page);
  return 0;
}

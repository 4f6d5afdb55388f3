// Gopher menus as a server sends them, fed whole and then byte by byte or in random
// pieces, through the gateway's menu to HTML page. The page must not depend on how the
// network cut the lines, and every field of a menu line lands in its item escaped: the
// host, port, type and selector inside the link's attribute, the display text as page
// text, so nothing a Gopher server sends becomes markup.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/connection.h"
#include "server/proxy/proxy.h"
#include "tests/fuzz/support/fuzz_site.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr size_t kByteByByteLimit = 2048;   // longer inputs go in random pieces: faster
constexpr size_t kItemKept = 2047;          // the gateway's item buffer, terminator aside
constexpr const char* kMenuStart =
    "<HTML>\r\n<HEAD><TITLE>Gopher menu</TITLE></HEAD>\r\n"
    "<BODY>\r\n<H1>Gopher Menu</H1><P><DL>\r\n";
constexpr const char* kMenuEnd = "</DL>\r\n</BODY>";
constexpr const char* kItemStart = "<DD>";
constexpr const char* kLinkStart = "<A HREF=\"gopher://";
constexpr const char* kItemEnd = "</A>\r\n";

struct MenuOutcome {
  bool sent;
  std::string answer;
};

MenuOutcome Menu(const std::string& bytes, FeedMode mode, uint32_t seed) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
  CollectedConnection collected;
  MenuOutcome outcome{};
  {
    SocketFeeder feeder(ends[1], ends[0], bytes, mode, seed, true);
    outcome.sent = SendGopherMenu(collected.connection, ends[0], "gopher.example.test");
    feeder.Finish();
  }
  outcome.answer = collected.Answer();
  close(ends[0]);
  close(ends[1]);
  return outcome;
}

// Whether the text at `at` starts with prefix, or (for a cut item) is a prefix of it.
bool Expect(const std::string& item, size_t* at, const std::string& prefix, bool cut) {
  const std::string rest = item.substr(*at, prefix.size());
  if (rest == prefix) {
    *at += prefix.size();
    return true;
  }
  return cut && *at + rest.size() == item.size() && prefix.compare(0, rest.size(), rest) == 0;
}

// One item: "<DD>", the icon tag, the link with an encoded URL, the escaped display text.
void CheckItem(const std::string& item) {
  const bool cut = item.size() == kItemKept;
  size_t at = 0;
  if (!Expect(item, &at, kItemStart, cut)) abort();
  if (at == item.size()) return;
  // The icon tag comes from the settings: the item's own bytes begin at the link.
  const size_t link = item.find(kLinkStart, at);
  if (link == std::string::npos) {
    if (!cut) abort();
    return;
  }
  at = link + std::strlen(kLinkStart);
  // The URL: encoded bytes only, up to the quote that closes the attribute.
  while (at < item.size() && item[at] != '"') {
    const unsigned char byte = static_cast<unsigned char>(item[at]);
    if (byte <= ' ' || byte >= 0x7F || byte == '<' || byte == '>') abort();
    ++at;
  }
  if (at == item.size()) {
    if (!cut) abort();
    return;
  }
  if (!Expect(item, &at, "\">", cut)) abort();
  // The display text: no markup of its own.
  const size_t end = item.find(kItemEnd, at);
  const size_t textEnd = end == std::string::npos ? item.size() : end;
  if (end == std::string::npos && !cut) abort();
  if (end != std::string::npos && end + std::strlen(kItemEnd) != item.size()) abort();
  for (size_t i = at; i < textEnd; ++i) {
    if (item[i] == '<' || item[i] == '>') {
      // A cut may leave the start of "</A>" at the very end.
      if (cut && std::string(kItemEnd).compare(0, item.size() - i, item, i) == 0) return;
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareFuzzSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const PiecewiseFeed feed = TakePiecewiseFeed(input, kByteByByteLimit);
  const FeedMode mode = feed.mode;
  const uint32_t seed = feed.seed;
  const std::string& bytes = feed.bytes;

  const MenuOutcome whole = Menu(bytes, FeedMode::kWhole, 0);
  const MenuOutcome pieces = Menu(bytes, mode, seed);
  if (whole.sent != pieces.sent || whole.answer != pieces.answer) abort();
  if (!whole.sent) abort();   // the collected client never stops reading

  const std::string& page = whole.answer;
  const size_t startLength = std::strlen(kMenuStart);
  const size_t endLength = std::strlen(kMenuEnd);
  if (page.size() < startLength + endLength || page.compare(0, startLength, kMenuStart) != 0 ||
      page.compare(page.size() - endLength, endLength, kMenuEnd) != 0) {
    abort();
  }
  const std::string items = page.substr(startLength, page.size() - startLength - endLength);
  // Display texts are escaped, so "<DD>" only ever starts an item.
  size_t at = 0;
  while (at < items.size()) {
    if (items.compare(at, 4, kItemStart) != 0) abort();
    size_t next = items.find(kItemStart, at + 4);
    if (next == std::string::npos) next = items.size();
    CheckItem(items.substr(at, next - at));
    at = next;
  }
  return 0;
}

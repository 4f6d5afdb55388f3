// The PROXY header reader over any bytes, as a trusted front's connection brings them: the
// bytes read whole and read again as they would arrive in pieces decide the same way, a
// header taken is within its version's bound and within the bytes given, and no shorter
// start of a header already decides.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/core/proxy_protocol.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr size_t kPieceLimit = 64;   // the largest piece a seed gives

ProxyHeaderResult Parse(const std::string& bytes, size_t count, ProxyHeader* header) {
  return ParseProxyHeader(reinterpret_cast<const uint8_t*>(bytes.data()), count, header);
}

bool SameHeader(const ProxyHeader& a, const ProxyHeader& b) {
  return a.length == b.length && a.version == b.version && a.family == b.family &&
         std::string(reinterpret_cast<const char*>(a.clientAddress), sizeof a.clientAddress) ==
             std::string(reinterpret_cast<const char*>(b.clientAddress), sizeof b.clientAddress) &&
         a.clientPort == b.clientPort && a.destinationPort == b.destinationPort &&
         a.clientSpokeTls == b.clientSpokeTls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint32_t seed = input.TakeNumber();
  const std::string bytes(input.TakeRest());

  ProxyHeader whole{};
  const ProxyHeaderResult result = Parse(bytes, bytes.size(), &whole);
  if (result == ProxyHeaderResult::kComplete) {
    const size_t bound = whole.version == 1 ? kProxyV1Limit : kProxyHeaderLimit;
    if (whole.length == 0 || whole.length > bytes.size() || whole.length > bound) abort();
  }

  // The same bytes as they come off a socket in pieces: every start before the decision
  // asks for more, and the decision is the same as on the whole.
  ProxyHeader pieces{};
  ProxyHeaderResult seen = ProxyHeaderResult::kNeedMore;
  size_t end = 0;
  while (seen == ProxyHeaderResult::kNeedMore && end < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    end += 1 + (seed >> 16) % kPieceLimit;
    if (end > bytes.size()) end = bytes.size();
    seen = Parse(bytes, end, &pieces);
  }
  if (seen != result) abort();
  if (result == ProxyHeaderResult::kComplete) {
    if (!SameHeader(whole, pieces)) abort();
    // One byte less of the header must not decide.
    ProxyHeader shorter{};
    if (Parse(bytes, whole.length - 1, &shorter) != ProxyHeaderResult::kNeedMore) abort();
  }
  return 0;
}

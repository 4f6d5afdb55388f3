// ParseHttpDate over any text: a date it accepts is a real time, and the date korax itself
// writes for that time reads back as the same time.
#include <cstdlib>
#include <string>

#include "platform/files/files.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr size_t kDateTextCapacity = 64;   // "Sun, 06 Nov 1994 08:49:37 GMT" and room
constexpr uint16_t kMilliseconds = 0;
constexpr int64_t kFirstTwoDigitYear = 0;                 // 1970-01-01 00:00:00 UTC
constexpr int64_t kPastLastTwoDigitYear = 3155760000;     // 2070-01-01 00:00:00 UTC

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FileTime time = 0;
  if (!ParseHttpDate(text.c_str(), kMilliseconds, time)) return 0;
  // The server writes two-digit years, which read back as 1970 to 2069: only a time in
  // those years can come back as itself.
  int64_t seconds = UnixSecondsFromFileTime(time);
  if (seconds < kFirstTwoDigitYear || seconds >= kPastLastTwoDigitYear) return 0;
  char written[kDateTextCapacity] = "";   // the date is appended
  FormatHttpDate(time, written, sizeof written);
  FileTime again = 0;
  if (!ParseHttpDate(written, kMilliseconds, again) || again != time) abort();
  return 0;
}

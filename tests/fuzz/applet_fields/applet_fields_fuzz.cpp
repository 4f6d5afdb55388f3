// What an administrator types into the configuration applet, through the checks its OK
// buttons make: the port and the cache's numbers, MIME types and the Gopher type rows,
// the periods, the URL mask lists and the client mask lists. Beyond the sanitizers: a
// number is taken exactly when it is a decimal below its limit, a row splits into what it
// was made of, and every list or period that passes shows in its field as a text that
// passes again to the same list, as when the dialog is opened once more and OK pressed.
#include <cstdlib>
#include <cstring>
#include <string>

// The number reader, the row splitter and the list display are internal to the proxy
// dialogs' file: the target is compiled with it (and with the rest of the applet).
#include "applet/proxy_dialogs.cpp"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

// The edit limits of the fields each check reads (as the dialogs set them).
constexpr size_t kPortField = 9;
constexpr size_t kMimeField = 63;
constexpr size_t kIconField = 1023;

// The field's text as the dialog reads it: up to the first zero, cut to the field's limit.
std::string FieldText(std::string_view bytes, size_t limit) {
  std::string text(bytes.substr(0, bytes.find('\0')));
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Whether `text` is a decimal number no larger than `highest`, by arbitrary precision.
bool DecimalAtMost(const std::string& text, uint64_t highest, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t sum = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    sum = sum * 10 + uint64_t(c - '0');
    if (sum > highest) return false;
  }
  *value = sum;
  return true;
}

void CheckNumbers(const std::string& text) {
  uint64_t expected = 0;
  uint16_t port = 7;
  bool portTaken = ReadPort(text.c_str(), &port);
  if (portTaken != DecimalAtMost(text, 65535, &expected)) abort();
  if (portTaken && port != expected) abort();
  for (uint32_t limit : {kLargestSize, kMinutesPerDay}) {
    uint32_t number = 0;
    bool taken = ReadSmallNumber(text.c_str(), limit, &number);
    if (taken != DecimalAtMost(text, limit - 1, &expected)) abort();
    if (taken && number != expected) abort();
  }
}

// A MIME type valid without the wildcard is valid with it; a Gopher row made of a type, a
// valid MIME type and an icon splits into the same three.
void CheckMimeAndGopherRow(std::string_view bytes) {
  FuzzInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  char type = char(input.TakeByte());
  std::string mimeType = FieldText(input.TakeUntil('\n'), kMimeField);
  std::string icon = FieldText(input.TakeRest(), kIconField);
  bool valid = MimeTypeValid(mimeType.c_str(), false);
  if (valid && !MimeTypeValid(mimeType.c_str(), true)) abort();
  if (!valid || type == '\0' || type == '\t' || icon.find('\t') != std::string::npos) return;
  char row[kRowCapacity];
  TextAssignFormat(row, sizeof row, "%c\t%s\t%s", type, mimeType.c_str(), icon.c_str());
  GopherTypeEntry entry{};
  char typeText[kRowCapacity];
  SplitGopherRow(row, typeText, sizeof typeText, entry.mimeType, sizeof entry.mimeType, entry.iconUrl,
                 sizeof entry.iconUrl);
  if (typeText[0] != type || typeText[1] != '\0') abort();
  if (mimeType != entry.mimeType || icon != entry.iconUrl) abort();
}

std::string ListBytes(const MultiString& list) { return std::string(list.bytes, list.length); }

// The exclusion list: what passes is shown one mask a line and passes again the same.
void CheckMaskList(const std::string& text) {
  char bytes[kLongUrlListLimit];
  MultiString list{bytes, sizeof bytes, 0};
  if (MaskListParse(text.c_str(), &list) != 0) return;
  if (list.length > sizeof bytes) abort();
  UrlListValue<kLongUrlListLimit> stored{};
  StoreList(list, &stored);
  char shown[kFieldCapacity];
  ShowMaskList(stored.text, stored.length, shown, sizeof shown);
  char again[kLongUrlListLimit];
  MultiString reread{again, sizeof again, 0};
  if (MaskListParse(shown, &reread) != 0) abort();
  if (ListBytes(reread) != ListBytes(list)) abort();
}

// The lifetime and unused lists: masks with their periods, shown and parsed again.
void CheckMaskPeriodList(const std::string& text) {
  char maskBytes[kShortUrlListLimit], periodBytes[kShortUrlListLimit];
  MultiString masks{maskBytes, sizeof maskBytes, 0};
  MultiString periods{periodBytes, sizeof periodBytes, 0};
  if (MaskPeriodListParse(text.c_str(), &masks, &periods) != 0) return;
  size_t maskCount = 0, periodCount = 0;
  ForEachString(masks.bytes, masks.length, [&](const char*, size_t) { ++maskCount; });
  ForEachString(periods.bytes, periods.length, [&](const char* period, size_t length) {
    ++periodCount;
    uint64_t seconds = 0;
    if (!DecimalAtMost(std::string(period, length), 4294967295u, &seconds) || seconds == 0) abort();
  });
  if (maskCount != periodCount) abort();
  UrlListValue<kShortUrlListLimit> storedMasks{}, storedPeriods{};
  StoreList(masks, &storedMasks);
  StoreList(periods, &storedPeriods);
  char shown[kFieldCapacity];
  ShowMaskPeriodList(storedMasks, storedPeriods, shown, sizeof shown);
  char maskAgain[kShortUrlListLimit], periodAgain[kShortUrlListLimit];
  MultiString masksReread{maskAgain, sizeof maskAgain, 0};
  MultiString periodsReread{periodAgain, sizeof periodAgain, 0};
  if (MaskPeriodListParse(shown, &masksReread, &periodsReread) != 0) abort();
  if (ListBytes(masksReread) != ListBytes(masks) || ListBytes(periodsReread) != ListBytes(periods)) abort();
}

// A period that passes is shown as weeks, days and hours, and that text passes to the same.
void CheckPeriod(const std::string& text) {
  uint32_t seconds = 0;
  if (ParsePeriod(text.c_str(), &seconds) != 0) return;
  if (seconds == 0) abort();
  char shown[kAppletTextCapacity];
  FormatPeriod(seconds, shown, sizeof shown);
  uint32_t again = 0;
  if (ParsePeriod(shown, &again) != 0 || again != seconds) abort();
}

// The client lists: no blank survives their compaction, and a list's verdict does not
// depend on the blanks in it.
void CheckClientMasks(const std::string& text) {
  char compact[kFieldCapacity];
  RemoveWhiteSpace(text.c_str(), compact, sizeof compact);
  for (const char* at = compact; *at != '\0'; ++at)
    if (strchr(" \t\r\n\v\f", *at) != nullptr) abort();
  if (AddressMaskListCheck(text.c_str()) != AddressMaskListCheck(compact)) abort();
  (void)UrlMaskCheck(compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t check = input.TakeByte();
  std::string_view rest = input.TakeRest();
  switch (check % 6) {
    case 0: CheckNumbers(FieldText(rest, kPortField)); break;
    case 1: CheckMimeAndGopherRow(rest); break;
    case 2: CheckMaskList(FieldText(rest, kLongListLimit)); break;
    case 3: CheckMaskPeriodList(FieldText(rest, kLongListLimit)); break;
    case 4: CheckPeriod(FieldText(rest, kPeriodLimit)); break;
    default: CheckClientMasks(FieldText(rest, kClientListLimit)); break;
  }
  return 0;
}

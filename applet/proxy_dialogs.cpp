// The proxy dialog (proxy on or off, the clients each gateway serves, the URLs it refuses,
// purge and delete of the cache on the running server) and the two dialogs it opens: the
// caching dialog with its periods and lists, and the Gopher icons dialog.
#include <cstring>

#include "applet/applet.h"
#include "applet/dialog_rows.h"
#include "applet/syntax.h"
#include "platform/text/text.h"

namespace {

// Control numbers in three blocks: 7xx for the proxy dialog, 10xx for caching and 9xx for the
// Gopher icons. EnableCachingFields walks 1002 to 1009 and 1010 to 1019 as ranges, so a control
// added inside them is switched along with the rest.
enum : uint32_t {
  kProxyEnabled = 701, kProxyGroup = 702, kProxyHttp = 703, kProxyGopher = 704, kProxyFtp = 705,
  kProxyExclude = 706, kProxyCaching = 707, kProxyGopherIcons = 708, kProxyHttpLabel = 710,
  kProxyGopherLabel = 711, kProxyFtpLabel = 712, kProxyExcludeLabel = 713,
  kCacheEnabled = 1001, kCacheDirectory = 1002, kCacheSize = 1003, kCachePurgeTime = 1004,
  kCacheUnusedList = 1005, kCacheUnusedDefault = 1006, kCacheLifetimeList = 1007,
  kCacheLifetimeDefault = 1008, kCacheExclude = 1009, kCacheFirstLabel = 1010, kCacheLastLabel = 1019,
  kGopherList = 901, kGopherType = 902, kGopherMimeType = 903, kGopherIcon = 904, kGopherSet = 905,
  kGopherDelete = 906, kGopherDefaultIcon = 907,
};

// Windows leaves the control codes 128 to 255 to each service's own use. These two are sent to the
// running service by the purge and delete buttons.
constexpr uint32_t kControlPurgeCache = 129;
constexpr uint32_t kControlDeleteCache = 130;
constexpr size_t kClientListLimit = 255;
constexpr size_t kLongListLimit = 1500;
constexpr size_t kDirectoryLimit = 259;
constexpr size_t kNumberLimit = 5;
constexpr size_t kPeriodLimit = 32;
constexpr size_t kGopherMimeLimit = 63;
constexpr size_t kGopherIconLimit = 1023;
// A megabyte is a plain million bytes here, both when the size is shown and when it is stored.
constexpr uint32_t kBytesPerMegabyte = 1000000;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kLargestSize = 4294;      // megabytes: more would pass 32 bits of bytes
constexpr uint32_t kMinutesPerDay = 1440;
constexpr int kGopherTabStops[] = {10, 90};
// Rows the Gopher table takes from the list: the end row follows them, so it never needs
// more than the table's last loadable slot.
constexpr int kMostGopherRows = kGopherTypeLastSlot;
// A field's text: the longest list and room to spare.
constexpr size_t kFieldCapacity = 3100;

// The service handles of the proxy dialog, opened once for the loaded applet.
ServiceHandle gProxyManager = nullptr;
// Null until FillProxy has opened it. The handle outlives the dialog, so opening the dialog again
// reuses it until CloseProxyServiceHandles sets it back.
ServiceHandle gProxyService = nullptr;

// The proxy and cache part of the working settings.
ProxySettings& WorkingProxy() { return CurrentRun().settings->proxy; }

// Always returns false, so that a check can show its message, set the focus and fail in one return
// statement.
bool Refuse(DialogHandle dialog, uint32_t message, uint32_t field) {
  ShowMessage(dialog, message, kBoxOk | kBoxIconError);
  SetControlFocus(dialog, field);
  return false;
}

// Reads an unsigned decimal number below `limit`.
bool ReadSmallNumber(const char* text, uint32_t limit, uint32_t* number) {
  // Without this an empty field would count as 0.
  if (text[0] == '\0') return false;
  uint32_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + uint32_t(*at - '0');
    // Tested after every digit, which also rules out overflow: with the limit 4294 the value
    // before the next digit is at most 4293, so the next step gives at most 42939. "4293" passes,
    // "4294" is refused and "007" gives 7. The caller's number is written only on success.
    if (value >= limit) return false;
  }
  *number = value;
  return true;
}

// A stored mask list shown one mask a line.
void ShowMaskList(const char* bytes, size_t length, char* text, size_t capacity) {
  // Emptied first because the callback takes an empty text as the sign of the first mask and puts
  // a line break before each later one. The masks "a" and "b" become "a", a line break and "b",
  // with no break at the end.
  TextAssign(text, capacity, "");
  ForEachString(bytes, length, [&](const char* mask, size_t size) {
    if (text[0] != '\0') TextAppend(text, capacity, "\n");
    TextAppendCounted(text, capacity, mask, size);
  });
}

// Two stored lists shown as "mask period" lines.
template <size_t Limit>
void ShowMaskPeriodList(const UrlListValue<Limit>& masks, const UrlListValue<Limit>& periods,
                        char* text, size_t capacity) {
  TextAssign(text, capacity, "");
  // The two lists are paired by position alone: the first period belongs to the first mask and so
  // on. This pointer walks the periods while ForEachString walks the masks.
  const char* periodAt = periods.text;
  const char* periodEnd = periods.text + periods.length;
  ForEachString(masks.text, masks.length, [&](const char* mask, size_t size) {
    uint32_t seconds = 0;
    // When the periods run out, the remaining masks are shown with a period of 0 seconds and the
    // pointer stays put.
    if (periodAt < periodEnd && *periodAt != '\0') {
      for (const char* digit = periodAt; *digit >= '0' && *digit <= '9'; ++digit)
        seconds = seconds * 10 + uint32_t(*digit - '0');
      // Moves past the period and its closing zero. For the periods "3600" and "60" the first step
      // is 4 + 1 bytes, which puts the pointer on "60". strnlen keeps the search for the zero
      // inside the list.
      periodAt += strnlen(periodAt, size_t(periodEnd - periodAt)) + 1;
    }
    char period[kAppletTextCapacity];
    FormatPeriod(seconds, period, sizeof period);
    if (text[0] != '\0') TextAppend(text, capacity, "\n");
    TextAppendCounted(text, capacity, mask, size);
    TextAppendFormat(text, capacity, " %s", period);
  });
}

// Takes a parsed list into the record, where an empty list (only its closing zero) has
// length 0. The parsers' lists are never longer than the record's limit.
template <size_t Limit> void StoreList(const MultiString& from, UrlListValue<Limit>* to) {
  // Clearing the whole field keeps the tail of a longer old list from staying behind the new one.
  memset(to->text, 0, sizeof to->text);
  size_t length = from.length <= 1 ? 0 : from.length;
  if (length > Limit) length = Limit;
  memcpy(to->text, from.bytes, length);
  to->length = length;
}

// ---- Caching --------------------------------------------------------------------------------

void EnableCachingFields(DialogHandle dialog) {
  bool on = GetCheckState(dialog, kCacheEnabled) == 1;
  for (uint32_t id = kCacheDirectory; id <= kCacheExclude; ++id) EnableControl(dialog, id, on);
  for (uint32_t id = kCacheFirstLabel; id <= kCacheLastLabel; ++id) EnableControl(dialog, id, on);
}

void FillCaching(DialogHandle dialog) {
  const ProxySettings& proxy = WorkingProxy();
  SetEditLimit(dialog, kCacheDirectory, kDirectoryLimit);
  SetEditLimit(dialog, kCacheSize, kNumberLimit);
  SetEditLimit(dialog, kCachePurgeTime, kNumberLimit);
  for (uint32_t id : {kCacheUnusedList, kCacheLifetimeList, kCacheExclude})
    SetEditLimit(dialog, id, kLongListLimit);
  SetEditLimit(dialog, kCacheUnusedDefault, kPeriodLimit);
  SetEditLimit(dialog, kCacheLifetimeDefault, kPeriodLimit);
  CheckControl(dialog, kCacheEnabled, proxy.cachingEnabled ? 1 : 0);
  (void)SetControlText(dialog, kCacheDirectory, proxy.cacheDirectory);
  char text[kFieldCapacity];
  // The division drops the rest, so a stored 2500000 is shown as 2, and accepting the dialog with
  // caching on stores 2000000. The purge time goes from seconds to minutes in the same way.
  TextAssignFormat(text, sizeof text, "%u", proxy.cacheMaxSize / kBytesPerMegabyte);
  (void)SetControlText(dialog, kCacheSize, text);
  TextAssignFormat(text, sizeof text, "%u", proxy.cachePurgeTime / kSecondsPerMinute);
  (void)SetControlText(dialog, kCachePurgeTime, text);
  ShowMaskPeriodList(proxy.cacheUrlsUnused, proxy.cacheTimesUnused, text, sizeof text);
  (void)SetControlText(dialog, kCacheUnusedList, text);
  FormatPeriod(proxy.cacheDefaultUnused, text, sizeof text);
  (void)SetControlText(dialog, kCacheUnusedDefault, text);
  ShowMaskPeriodList(proxy.cacheUrlsLifetime, proxy.cacheTimesLifetime, text, sizeof text);
  (void)SetControlText(dialog, kCacheLifetimeList, text);
  FormatPeriod(proxy.cacheDefaultLifetime, text, sizeof text);
  (void)SetControlText(dialog, kCacheLifetimeDefault, text);
  ShowMaskList(proxy.cacheExcludeUrls.text, proxy.cacheExcludeUrls.length, text, sizeof text);
  (void)SetControlText(dialog, kCacheExclude, text);
  // Comes after the check mark is set, because it reads the mark to decide.
  EnableCachingFields(dialog);
}

// The checks of OK with caching on, in their order; all values taken only when all pass.
bool TakeCaching(DialogHandle dialog) {
  ProxySettings& proxy = WorkingProxy();
  char directory[kCacheDirectoryCapacity], text[kFieldCapacity];
  ReadControlText(dialog, kCacheDirectory, directory, sizeof directory);
  if (!IsExistingDirectory(directory)) return Refuse(dialog, kTextCacheDirectoryMissing, kCacheDirectory);
  // Every file system a cache directory can be on here takes names far longer than the
  // cache's 18 characters, so the drive check of the long-file-name rule always passes.
  uint32_t size = 0, minutes = 0, unused = 0, lifetime = 0;
  ReadControlText(dialog, kCacheSize, text, sizeof text);
  if (!ReadSmallNumber(text, kLargestSize, &size)) return Refuse(dialog, kTextCacheSizeInvalid, kCacheSize);
  ReadControlText(dialog, kCachePurgeTime, text, sizeof text);
  if (!ReadSmallNumber(text, kMinutesPerDay, &minutes))
    return Refuse(dialog, kTextPurgeTimeInvalid, kCachePurgeTime);
  ReadControlText(dialog, kCacheUnusedDefault, text, sizeof text);
  // The period and list parsers return 0 on success and otherwise the number of the message to
  // show.
  if (uint32_t message = ParsePeriod(text, &unused)) return Refuse(dialog, message, kCacheUnusedDefault);
  ReadControlText(dialog, kCacheLifetimeDefault, text, sizeof text);
  if (uint32_t message = ParsePeriod(text, &lifetime)) return Refuse(dialog, message, kCacheLifetimeDefault);

  // The lists are parsed into local buffers, so a bad line in the last one leaves the settings as
  // they were. Each MultiString starts with length 0, and the length it has after parsing is what
  // StoreList copies.
  char unusedMasks[kShortUrlListLimit], unusedTimes[kShortUrlListLimit];
  char lifetimeMasks[kShortUrlListLimit], lifetimeTimes[kShortUrlListLimit];
  char exclude[kLongUrlListLimit];
  MultiString unusedMaskList{unusedMasks, sizeof unusedMasks, 0};
  MultiString unusedTimeList{unusedTimes, sizeof unusedTimes, 0};
  MultiString lifetimeMaskList{lifetimeMasks, sizeof lifetimeMasks, 0};
  MultiString lifetimeTimeList{lifetimeTimes, sizeof lifetimeTimes, 0};
  MultiString excludeList{exclude, sizeof exclude, 0};
  ReadControlText(dialog, kCacheUnusedList, text, sizeof text);
  if (uint32_t message = MaskPeriodListParse(text, &unusedMaskList, &unusedTimeList))
    return Refuse(dialog, message, kCacheUnusedList);
  ReadControlText(dialog, kCacheLifetimeList, text, sizeof text);
  if (uint32_t message = MaskPeriodListParse(text, &lifetimeMaskList, &lifetimeTimeList))
    return Refuse(dialog, message, kCacheLifetimeList);
  ReadControlText(dialog, kCacheExclude, text, sizeof text);
  if (uint32_t message = MaskListParse(text, &excludeList)) return Refuse(dialog, message, kCacheExclude);

  // No check follows from here on, so the settings change as a whole.
  proxy.cachingEnabled = true;
  TextAssign(proxy.cacheDirectory, sizeof proxy.cacheDirectory, directory);
  // The largest accepted size, 4293, gives 4293000000 bytes, still under the 4294967296 where 32
  // bits would wrap. A purge time of 90 minutes is stored as 5400 seconds.
  proxy.cacheMaxSize = size * kBytesPerMegabyte;
  proxy.cachePurgeTime = minutes * kSecondsPerMinute;
  proxy.cacheDefaultUnused = unused;
  proxy.cacheDefaultLifetime = lifetime;
  // Masks and times come from the same parse and have to be stored together, since
  // ShowMaskPeriodList matches them by position.
  StoreList(unusedMaskList, &proxy.cacheUrlsUnused);
  StoreList(unusedTimeList, &proxy.cacheTimesUnused);
  StoreList(lifetimeMaskList, &proxy.cacheUrlsLifetime);
  StoreList(lifetimeTimeList, &proxy.cacheTimesLifetime);
  StoreList(excludeList, &proxy.cacheExcludeUrls);
  return true;
}

intptr_t CachingProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog:
      FillCaching(dialog);
      return 1;
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpCaching);
      return 1;
    case kMessageClose:
      EndDialog(dialog, kButtonCancel);
      return 1;
    case kMessageCommand:
      break;
    default:
      return 0;
  }
  if (CommandNotification(wParam) != kNotifyClicked) return 0;
  switch (CommandControl(wParam)) {
    case kCacheEnabled:
      EnableCachingFields(dialog);
      break;
    case kButtonOk:
      // With caching off the fields are neither read nor checked: the flag changes and the other
      // caching settings keep their stored values. Edits made before clearing the box are dropped.
      if (GetCheckState(dialog, kCacheEnabled) != 1) {
        WorkingProxy().cachingEnabled = false;
      } else if (!TakeCaching(dialog)) {
        break;
      }
      CurrentRun().configurationChanged = true;
      EndDialog(dialog, kButtonOk);
      break;
    case kButtonCancel:
      EndDialog(dialog, kButtonCancel);
      break;
    case kButtonHelp:
      ShowAppletHelp(dialog, kHelpCaching);
      break;
    default:
      break;
  }
  return 1;
}

// ---- Gopher icons ---------------------------------------------------------------------------

void ClearGopherFields(DialogHandle dialog) {
  for (uint32_t id : {kGopherType, kGopherMimeType, kGopherIcon}) (void)SetControlText(dialog, id, "");
  EnableControl(dialog, kGopherSet, false);
  EnableControl(dialog, kGopherDelete, false);
  ListSetSelection(dialog, kGopherList, -1);
}

// The row of the list for this type character (letter case counts), or -1.
int FindGopherRow(DialogHandle dialog, char type) {
  for (int index = 0; index < ListGetCount(dialog, kGopherList); ++index) {
    char row[kRowCapacity];
    ReadRow(dialog, kGopherList, index, row, sizeof row);
    // The tab test makes the match cover the whole type column, not just its first character.
    if (row[0] == type && row[1] == '\t') return index;
  }
  return -1;
}

// Splits off the type at the first tab, then splits the remainder, which needs a buffer of its
// own. A row of "g", "image/gif" and "g.gif" first gives "g" and the other two still joined by
// their tab, then those two apart.
void SplitGopherRow(const char* row, char* type, size_t typeCapacity, char* mimeType,
                    size_t mimeCapacity, char* icon, size_t iconCapacity) {
  char rest[kRowCapacity];
  SplitRow(row, '\t', type, typeCapacity, rest, sizeof rest);
  SplitRow(rest, '\t', mimeType, mimeCapacity, icon, iconCapacity);
}

// Rows are keyed by their type character, not by the selection. Changing the type of a chosen row
// from "g" to "h" adds an "h" row, or replaces the one there is, and leaves the "g" row alone. The
// Set button is on only with all three fields filled, so there is a type character to use.
void SetGopherRow(DialogHandle dialog) {
  char type[kRowCapacity], mimeType[kRowCapacity], icon[kRowCapacity], row[kRowCapacity];
  ReadControlText(dialog, kGopherType, type, sizeof type);
  ReadControlText(dialog, kGopherMimeType, mimeType, sizeof mimeType);
  ReadControlText(dialog, kGopherIcon, icon, sizeof icon);
  // Checked before the old row is deleted, so a refusal leaves the list as it was. The result of
  // Refuse isn't needed, as this method reports nothing to its caller.
  if (!MimeTypeValid(mimeType, false)) {
    Refuse(dialog, kTextMimeTypeInvalid, kGopherMimeType);
    return;
  }
  int existing = FindGopherRow(dialog, type[0]);
  if (existing >= 0) ListDeleteString(dialog, kGopherList, existing);
  TextAssignFormat(row, sizeof row, "%c\t%s\t%s", type[0], mimeType, icon);
  ListAddString(dialog, kGopherList, row);
  ClearGopherFields(dialog);
}

// The type table becomes the list's rows in list order, then the end row (type 0) that
// carries the default icon, as the loader leaves it.
void TakeGopherRows(DialogHandle dialog) {
  ProxySettings& proxy = WorkingProxy();
  int count = 0;
  // Stopping at kMostGopherRows leaves a slot for the end row. With three rows, slots 0 to 2 are
  // filled and the end row goes to slot 3.
  for (int index = 0; index < ListGetCount(dialog, kGopherList) && count < kMostGopherRows; ++index) {
    char row[kRowCapacity], type[kRowCapacity];
    ReadRow(dialog, kGopherList, index, row, sizeof row);
    GopherTypeEntry& entry = proxy.gopherTypes[count++];
    // Writes straight into the table entry, so the MIME type and icon are bounded by the entry's
    // own fields and not by the size of a row.
    SplitGopherRow(row, type, sizeof type, entry.mimeType, sizeof entry.mimeType, entry.iconUrl,
                   sizeof entry.iconUrl);
    entry.type = uint8_t(type[0]);
  }
  ReadControlText(dialog, kGopherDefaultIcon, proxy.defaultGopherIcon, sizeof proxy.defaultGopherIcon);
  // Slots after this one may still hold entries of a longer old table; the fill loop of
  // GopherProcedure doesn't reach them, since it stops at type 0.
  GopherTypeEntry& end = proxy.gopherTypes[count];
  end.type = 0;
  end.mimeType[0] = '\0';
  // The default icon is stored twice, in its own field and in the end row, and the two have to
  // agree.
  TextAssign(end.iconUrl, sizeof end.iconUrl, proxy.defaultGopherIcon);
  CurrentRun().configurationChanged = true;
}

intptr_t GopherProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog: {
      const ProxySettings& proxy = WorkingProxy();
      SetEditLimit(dialog, kGopherType, 1);
      SetEditLimit(dialog, kGopherMimeType, kGopherMimeLimit);
      SetEditLimit(dialog, kGopherIcon, kGopherIconLimit);
      SetEditLimit(dialog, kGopherDefaultIcon, kGopherIconLimit);
      ListSetTabStops(dialog, kGopherList, kGopherTabStops, 2);
      // The rows up to the end row, which always lies inside the table.
      for (int slot = 0; slot < kGopherTypeSlots && proxy.gopherTypes[slot].type != 0; ++slot) {
        const GopherTypeEntry& entry = proxy.gopherTypes[slot];
        char row[kRowCapacity];
        TextAssignFormat(row, sizeof row, "%c\t%s\t%s", char(entry.type), entry.mimeType, entry.iconUrl);
        ListAddString(dialog, kGopherList, row);
      }
      (void)SetControlText(dialog, kGopherDefaultIcon, proxy.defaultGopherIcon);
      EnableControl(dialog, kGopherSet, false);
      EnableControl(dialog, kGopherDelete, false);
      return 1;
    }
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpGopherIcons);
      return 1;
    case kMessageClose:
      EndDialog(dialog, kButtonCancel);
      return 1;
    case kMessageCommand:
      break;
    default:
      return 0;
  }
  uint32_t control = CommandControl(wParam);
  uint16_t notification = CommandNotification(wParam);
  if (control == kGopherList && notification == kNotifySelectionChange) {
    char row[kRowCapacity], type[kRowCapacity], mimeType[kRowCapacity], icon[kRowCapacity];
    ReadRow(dialog, kGopherList, ListGetSelection(dialog, kGopherList), row, sizeof row);
    SplitGopherRow(row, type, sizeof type, mimeType, sizeof mimeType, icon, sizeof icon);
    (void)SetControlText(dialog, kGopherType, type);
    (void)SetControlText(dialog, kGopherMimeType, mimeType);
    (void)SetControlText(dialog, kGopherIcon, icon);
    // Right after a selection the fields equal the row, so it can be deleted but there is nothing
    // to set. Typing turns this round in the branch below. These calls follow the texts so that a
    // change notification raised by filling the fields doesn't have the last word.
    EnableControl(dialog, kGopherDelete, true);
    EnableControl(dialog, kGopherSet, false);
  } else if ((control == kGopherType || control == kGopherMimeType || control == kGopherIcon) &&
             notification == kNotifyEditChange) {
    bool all = GetControlTextLength(dialog, kGopherType) > 0 &&
               GetControlTextLength(dialog, kGopherMimeType) > 0 &&
               GetControlTextLength(dialog, kGopherIcon) > 0;
    EnableControl(dialog, kGopherSet, all);
    // Once edited, the fields no longer stand for the chosen row, so Delete goes off until a row
    // is chosen again.
    EnableControl(dialog, kGopherDelete, false);
  } else if (notification == kNotifyClicked) {
    switch (control) {
      case kGopherSet: SetGopherRow(dialog); break;
      case kGopherDelete: {
        int selected = ListGetSelection(dialog, kGopherList);
        if (selected >= 0) ListDeleteString(dialog, kGopherList, selected);
        ClearGopherFields(dialog);
        break;
      }
      case kButtonOk:
        TakeGopherRows(dialog);
        EndDialog(dialog, kButtonOk);
        break;
      case kButtonCancel: EndDialog(dialog, kButtonCancel); break;
      case kButtonHelp: ShowAppletHelp(dialog, kHelpGopherIcons); break;
      default: break;
    }
  }
  return 1;
}

// ---- Proxy ----------------------------------------------------------------------------------

void EnableProxyFields(DialogHandle dialog) {
  // The purge and delete buttons aren't in this list: they act on the running service, so the
  // check box leaves them alone.
  bool on = GetCheckState(dialog, kProxyEnabled) == 1;
  for (uint32_t id : {kProxyGroup, kProxyHttp, kProxyGopher, kProxyFtp, kProxyExclude, kProxyCaching,
                      kProxyGopherIcons, kProxyHttpLabel, kProxyGopherLabel, kProxyFtpLabel,
                      kProxyExcludeLabel})
    EnableControl(dialog, id, on);
}

void FillProxy(DialogHandle dialog) {
  // Opens the handles on first use. If an earlier try got the manager but not the service, just
  // the service is tried again. A failure is shown and the method still goes on to fill the fields
  // from the settings.
  if (gProxyService == nullptr) {
    uint32_t result = gProxyManager != nullptr ? 0 : OpenServiceManager(kManagerConnect, &gProxyManager);
    if (result == 0) result = OpenService(gProxyManager, kAppletServiceName, kServiceAllAccess, &gProxyService);
    if (result != 0) ShowSystemError(dialog, result);
  }
  ServiceStatus status;
  ServiceStateDisplay(dialog, gProxyService, &status);
  const ProxySettings& proxy = WorkingProxy();
  for (uint32_t id : {kProxyHttp, kProxyGopher, kProxyFtp}) SetEditLimit(dialog, id, kClientListLimit);
  SetEditLimit(dialog, kProxyExclude, kLongListLimit);
  CheckControl(dialog, kProxyEnabled, proxy.serverEnabled ? 1 : 0);
  (void)SetControlText(dialog, kProxyHttp, proxy.camHttp);
  (void)SetControlText(dialog, kProxyGopher, proxy.camGopher);
  (void)SetControlText(dialog, kProxyFtp, proxy.camFtp);
  char text[kFieldCapacity];
  ShowMaskList(proxy.excludeUrls.text, proxy.excludeUrls.length, text, sizeof text);
  (void)SetControlText(dialog, kProxyExclude, text);
  EnableProxyFields(dialog);
}

// Everything is checked before anything is stored, and, unlike in the caching dialog, also when
// the feature is switched off: a bad mask refuses OK in either state.
bool TakeProxy(DialogHandle dialog) {
  char http[kFieldCapacity], gopher[kFieldCapacity], ftp[kFieldCapacity], text[kFieldCapacity];
  ReadControlText(dialog, kProxyHttp, http, sizeof http);
  ReadControlText(dialog, kProxyGopher, gopher, sizeof gopher);
  ReadControlText(dialog, kProxyFtp, ftp, sizeof ftp);
  if (!AddressMaskListCheck(http)) return Refuse(dialog, kTextAddressMaskSyntax, kProxyHttp);
  if (!AddressMaskListCheck(gopher)) return Refuse(dialog, kTextAddressMaskSyntax, kProxyGopher);
  if (!AddressMaskListCheck(ftp)) return Refuse(dialog, kTextAddressMaskSyntax, kProxyFtp);
  char exclude[kLongUrlListLimit];
  MultiString excludeList{exclude, sizeof exclude, 0};
  ReadControlText(dialog, kProxyExclude, text, sizeof text);
  if (uint32_t message = MaskListParse(text, &excludeList)) return Refuse(dialog, message, kProxyExclude);
  ProxySettings& proxy = WorkingProxy();
  proxy.serverEnabled = GetCheckState(dialog, kProxyEnabled) == 1;
  // The check ran on the text as typed; what is stored has its white space removed, so "a, b" is
  // kept as "a,b" and shown that way next time.
  RemoveWhiteSpace(http, proxy.camHttp, sizeof proxy.camHttp);
  RemoveWhiteSpace(gopher, proxy.camGopher, sizeof proxy.camGopher);
  RemoveWhiteSpace(ftp, proxy.camFtp, sizeof proxy.camFtp);
  StoreList(excludeList, &proxy.excludeUrls);
  CurrentRun().configurationChanged = true;
  return true;
}

intptr_t ProxyProcedure(DialogHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case kMessageInitDialog:
      FillProxy(dialog);
      return 1;
    case kMessageHelp:
      ShowAppletHelp(dialog, kHelpProxy);
      return 1;
    case kMessageClose:
      EndDialog(dialog, kButtonCancel);
      return 1;
    case kMessageCommand:
      break;
    default:
      return 0;
  }
  if (CommandNotification(wParam) != kNotifyClicked) return 0;
  ServiceStatus status;
  switch (CommandControl(wParam)) {
    case kProxyEnabled:
      EnableProxyFields(dialog);
      break;
    case kProxyCaching:
      // Both dialogs opened from here store into the working settings on their own OK. Cancelling
      // the proxy dialog afterwards doesn't take those changes back.
      RunDialog(&kAppletResources, kDialogCaching, dialog, CachingProcedure, 0);
      break;
    case kProxyGopherIcons:
      RunDialog(&kAppletResources, kDialogGopherIcons, dialog, GopherProcedure, 0);
      break;
    case kPurgeProxyCache:
      // Acts on the service at once and not on the settings, so Cancel doesn't undo it. The state
      // display is refreshed afterwards.
      ControlWithCaption(dialog, kPurgeProxyCache, kTextPurging, kTextPurged, gProxyService,
                         kControlPurgeCache, &status);
      ServiceStateDisplay(dialog, gProxyService, &status);
      break;
    case kDeleteProxyCache:
      // The second button, Cancel, is the default, so pressing Enter by reflex doesn't delete the
      // cache.
      if (ShowMessage(dialog, kTextDeleteCache, kBoxOkCancel | kBoxDefaultButton2 | kBoxIconError) == kIdOk) {
        ControlWithCaption(dialog, kDeleteProxyCache, kTextDeleting, kTextDeleted, gProxyService,
                           kControlDeleteCache, &status);
        ServiceStateDisplay(dialog, gProxyService, &status);
      }
      break;
    case kButtonOk:
      if (TakeProxy(dialog)) EndDialog(dialog, kButtonOk);
      break;
    case kButtonCancel:
      EndDialog(dialog, kButtonCancel);
      break;
    case kButtonHelp:
      ShowAppletHelp(dialog, kHelpProxy);
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace

void CloseProxyServiceHandles() {
  // The service goes before the manager it was opened from. Both are set to null afterwards so
  // that the next FillProxy opens them anew instead of using closed handles.
  CloseServiceHandle(gProxyService);
  CloseServiceHandle(gProxyManager);
  gProxyService = nullptr;
  gProxyManager = nullptr;
}

// The dialog works on the settings of the current run, hence the 0 passed as its parameter. The
// service handles stay open after it returns, until CloseProxyServiceHandles is called.
void RunProxyDialog(DialogHandle owner) {
  RunDialog(&kAppletResources, kDialogProxy, owner, ProxyProcedure, 0);
}

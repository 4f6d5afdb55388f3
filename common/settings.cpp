// The settings loader shared by the server, the applet and the installer: built-in
// defaults and tables, the reading order below the Parameters key, and the two lookups
// the server makes on the tables.
#include "common/settings.h"

#include <cstring>

#include "common/registry_values.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

// A row of the compile-time table that SetBuiltInExtensionTable copies into the record. The texts
// have to fit the record's arrays: up to 9 characters of extension and 63 of MIME type.
struct BuiltInExtension {
  const char* extension;
  const char* mimeType;
};

// The extension table when ExtensionMapping is missing (slot 0 comes from DefaultMIMEType).
constexpr BuiltInExtension kBuiltInExtensions[] = {
    {"HTM", "text/html"},
    {"HTML", "text/html"},
    {"TXT", "text/plain"},
    {"UTF", "text/plain; charset=UNICODE-1-1"},
    {"PS", "application/postscript"},
    {"RTF", "application/rtf"},
    {"PDF", "application/pdf"},
    {"ZIP", "application/zip"},
    {"DOC", "application/msword"},
    {"JPG", "image/jpeg"},
    {"JPEG", "image/jpeg"},
    {"GIF", "image/gif"},
    {"TIF", "image/tiff"},
    {"TIFF", "image/tiff"},
    {"XBM", "image/x-xbitmap"},
    {"AU", "audio/basic"},
    {"WAV", "audio/wav"},
    {"MPG", "video/mpeg"},
    {"MPEG", "video/mpeg"},
};

struct BuiltInIcon {
  const char* mimeType;
  const char* iconUrl;
};

// The icon table when MIMEIconMap is missing, from slot 2 on (slots 0 and 1 are fixed).
constexpr BuiltInIcon kBuiltInIcons[] = {
    {"text/plain", "/icons/text.gif"},
    {"text/html", "/icons/text.gif"},
    {"application/octet-string", "/icons/binary.gif"},
    {"application/*", "/icons/default.gif"},
    {"image/*", "/icons/image.gif"},
    {"audio/*", "/icons/sound.gif"},
    {"video/*", "/icons/movie.gif"},
};

void SetBuiltInExtensionTable(ServerSettings* settings) {
  ExtensionEntry* slots = settings->extensions;
  // Zeroing the whole array first also makes the terminator. The 19 built-in rows fill slots 1 to
  // 19, so slot 20 keeps an empty MIME type and ends the lookup there.
  memset(slots, 0, sizeof settings->extensions);
  TextAssign(slots[0].extension, kDefaultExtensionSlotName);
  TextAssign(slots[0].mimeType, kDefaultMimeType);
  int slot = 1;
  for (const BuiltInExtension& entry : kBuiltInExtensions) {
    TextAssign(slots[slot].extension, entry.extension);
    TextAssign(slots[slot].mimeType, entry.mimeType);
    ++slot;
  }
}

void SetBuiltInIconTable(ServerSettings* settings) {
  IconEntry* slots = settings->icons;
  // The seven built-in rows go to slots 2 to 8, and the zeroed slot 9 ends the scan in
  // FindIconSlot. A longer built-in table must still leave one empty slot.
  memset(slots, 0, sizeof settings->icons);
  TextAssign(slots[0].mimeType, kDefaultIconSlotName);
  TextAssign(slots[0].iconUrl, kDefaultIconUrl);
  TextAssign(slots[1].mimeType, kFolderIconSlotName);
  TextAssign(slots[1].iconUrl, kFolderIconUrl);
  int slot = 2;
  for (const BuiltInIcon& entry : kBuiltInIcons) {
    TextAssign(slots[slot].mimeType, entry.mimeType);
    TextAssign(slots[slot].iconUrl, entry.iconUrl);
    ++slot;
  }
}

// Sets the number and its decimal text together. Change the port through here, or portText would
// go on showing the old one.
void SetPort(ServerSettings* settings, uint16_t port) {
  settings->port = port;
  TextAssignFormat(settings->portText, sizeof settings->portText, "%d", port);
}

// One entry enumerated from a table subkey into the two texts of a slot. False ends the
// table: no more values, or a name or data longer than its room.
bool ReadTableValue(HKEY key, uint32_t index, char* name, size_t nameCapacity, char* data,
                    size_t dataCapacity) {
  // Both sizes go in as the room available and come back as the length found, so they must be set
  // again for each value read.
  uint32_t nameLength = static_cast<uint32_t>(nameCapacity);
  uint32_t dataSize = static_cast<uint32_t>(dataCapacity);
  if (RegEnumValue(key, index, name, &nameLength, nullptr, data, &dataSize) != 0) return false;
  // A full buffer is accepted only when its last byte is the zero; otherwise the text has been
  // left without room for its terminator. With 64 bytes of room, 63 characters and a zero pass,
  // while 64 characters without one end the table.
  if (dataSize == dataCapacity && data[dataSize - 1] != '\0') return false;
  TerminateRegistryText(data, dataCapacity, dataSize);
  return true;
}

// Loads the values of a table subkey into slots first..last, makes the slot after the
// loaded ones the terminator and returns how many were loaded, or -1 when the subkey does
// not open (the table in the record is then untouched).
template <typename Entry, size_t NameCapacity, size_t DataCapacity>
int LoadTable(HKEY parameters, const char* subkey, Entry* slots, int first, int last,
              char (Entry::*name)[NameCapacity], char (Entry::*data)[DataCapacity]) {
  ScopedKey table;
  // Returning before a slot is touched is what lets the built-in table stand when the subkey is
  // missing.
  if (RegOpenKey(parameters, subkey, kKeyRead, &table.key) != 0) return -1;
  int slot = first;
  // The registry index starts at 0 whatever the first slot is, so with first = 2 value 0 lands in
  // slot 2. Values beyond the last slot are not read.
  for (uint32_t index = 0; slot <= last; ++index, ++slot) {
    Entry& entry = slots[slot];
    if (!ReadTableValue(table.key, index, entry.*name, NameCapacity, entry.*data, DataCapacity))
      break;
  }
  // Clears what a failed read may have left in this slot and ends the table. When the table is
  // full, slot is last + 1, so the array needs one element beyond last. Built-in rows further on
  // stay in memory, but scans stop here before reaching them.
  memset(&slots[slot], 0, sizeof slots[slot]);
  return slot - first;
}

// Lets a file name be joined to the directory with its own "\" without doubling it. For example,
// "D:\docs\" becomes "D:\docs".
void RemoveTrailingBackslashes(ServerSettings* settings) {
  for (int slot = 0; slot <= kVirtualPathLastSlot; ++slot) {
    char* directory = settings->virtualPaths[slot].directory;
    if (settings->virtualPaths[slot].name[0] == '\0') break;
    size_t length = strlen(directory);
    if (length > 0 && directory[length - 1] == '\\') directory[length - 1] = '\0';
  }
}

void ReadScalarValues(HKEY parameters, ServerSettings* settings) {
  char text[kSettingsPathCapacity];
  if (ReadTextValue(parameters, kValueDirectory, text, sizeof text) && text[0] != '\0')
    TextAssign(settings->dataDirectory, text);

  uint32_t port = 0;
  if (ReadNumberValue(parameters, kValuePortNo, &port) && (port & 0xFFFF) != 0)
    SetPort(settings, static_cast<uint16_t>(port & 0xFFFF));

  bool logging = settings->loggingEnabled;
  ReadFlagValue(parameters, kValueLoggingEnabled, &logging);
  settings->loggingEnabled = logging;

  if (ReadTextValue(parameters, kValueLogDirectory, text, sizeof text) && text[0] != '\0')
    TextAssign(settings->logDirectory, text);

  ReadFlagValue(parameters, kValueBrowsingEnabled, &settings->browsingEnabled);

  uint32_t timeout = 0;
  if (ReadNumberValue(parameters, kValueProgramTimeout, &timeout) && timeout != 0)
    settings->programTimeoutSeconds = timeout;

  // A list longer than its room counts as missing, as the proxy's client lists do: a cut
  // one could trust a front the administrator did not name.
  (void)ReadTextValue(parameters, kValueTrustedFronts, settings->trustedFronts,
                      sizeof settings->trustedFronts);

  char mimeType[kMimeTypeCapacity];
  if (ReadTextValue(parameters, kValueDefaultMimeType, mimeType, sizeof mimeType) &&
      mimeType[0] != '\0')
    TextAssign(settings->extensions[0].mimeType, mimeType);
}

void ReadSecureListenerValues(HKEY parameters, ServerSettings* settings) {
  uint32_t port = 0;
  if (ReadNumberValue(parameters, kValueSecurePortNo, &port))
    settings->securePort = static_cast<uint16_t>(port & 0xFFFF);
  char text[kSettingsPathCapacity];
  if (ReadTextValue(parameters, kValueCertificateFile, text, sizeof text))
    TextAssign(settings->certificateFile, text);
  if (ReadTextValue(parameters, kValuePrivateKeyFile, text, sizeof text))
    TextAssign(settings->privateKeyFile, text);
}

void ReadListingValues(HKEY parameters, ServerSettings* settings) {
  ReadFlagValue(parameters, kValueDnsLookupEnabled, &settings->dnsLookupEnabled);

  // Read with the full room, then kept as a path: a longer value counts as missing, a
  // shorter one that is no path is cut.
  char fileName[kDefaultFileNameReadCapacity];
  // Unlike the directories, an empty text is accepted here, so a present but empty value replaces
  // the built-in file name.
  if (ReadTextValue(parameters, kValueDefaultFileName, fileName, sizeof fileName))
    TextAssign(settings->defaultFileName, fileName);

  IconEntry* icons = settings->icons;
  // Reading straight into the record is possible because ReadTextValue leaves the buffer unchanged
  // when it fails, so the built-in URL survives.
  if (ReadTextValue(parameters, kValueDefaultIcon, icons[0].iconUrl, sizeof icons[0].iconUrl))
    TextAssign(icons[0].mimeType, kDefaultIconSlotName);
  if (ReadTextValue(parameters, kValueFolderIcon, icons[1].iconUrl, sizeof icons[1].iconUrl))
    TextAssign(icons[1].mimeType, kFolderIconSlotName);
  // The count is not needed: -1 means the built-in rows from slot 2 on still stand, and anything
  // else means they were replaced.
  LoadTable(parameters, kSubkeyMimeIconMap, icons, 2, kIconLastSlot, &IconEntry::mimeType,
            &IconEntry::iconUrl);
}

void ReadMetricsValues(HKEY parameters, ServerSettings* settings) {
  (void)ReadTextValue(parameters, kValueMetricsUrl, settings->metricsUrl, sizeof settings->metricsUrl);
  (void)ReadTextValue(parameters, kValueMetricsClients, settings->metricsClients,
                      sizeof settings->metricsClients);
}

// The scan of the icon lookup: from slot 1 to the first empty slot. Returns the matching
// slot, or -1.
int FindIconSlot(const ServerSettings* settings, const char* mimeType) {
  // Slot 0 is left out, so the type "x-default" finds no row and gets the default icon through the
  // caller's fallback instead.
  for (int slot = 1; slot < kIconSlots && settings->icons[slot].mimeType[0] != '\0'; ++slot)
    if (EqualsNoCase(settings->icons[slot].mimeType, mimeType)) return slot;
  return -1;
}

// Extensions whose files keep the handling they have always had.
constexpr const char* kOwnHandlingExtensions[] = {"EXE", "BAT", "HTP", "MAP", "HTM", "HTML"};

bool HasOwnHandling(const char* extension) {
  for (const char* own : kOwnHandlingExtensions)
    if (EqualsNoCase(extension, own)) return true;
  return false;
}

// "/usr/bin/perl", or a drive path "C:\PERL\PERL.EXE": a relative name would be found
// through the program search, which a document tree must never take part in.
bool IsAbsoluteInterpreter(const char* path) {
  if (path[0] == '/') return true;
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// One line "EXT=INTERPRETER" into its slot, with the reason when it cannot be used.
void ParseProgramTypeLine(const char* line, ProgramTypeEntry* entry) {
  TextAssign(entry->line, line);
  entry->extension[0] = '\0';
  entry->interpreter[0] = '\0';
  const char* equals = strchr(line, '=');
  size_t extensionLength = equals != nullptr ? static_cast<size_t>(equals - line) : 0;
  if (extensionLength == 0 || extensionLength >= kExtensionCapacity ||
      strcspn(line, "./\\ \t") < extensionLength ||
      strlen(equals + 1) >= kSettingsPathCapacity) {
    entry->problem = ProgramTypeProblem::kNotAnAssignment;
    return;
  }
  TextAssignCounted(entry->extension, sizeof entry->extension, line, extensionLength);
  TextAssign(entry->interpreter, equals + 1);
  if (HasOwnHandling(entry->extension)) {
    entry->problem = ProgramTypeProblem::kOwnHandling;
  } else if (entry->interpreter[0] != '\0' && !IsAbsoluteInterpreter(entry->interpreter)) {
    entry->problem = ProgramTypeProblem::kRelativeInterpreter;
  } else {
    entry->problem = ProgramTypeProblem::kNone;
  }
}

// The lines of ProgramTypes, up to the first empty one or the end of the data; a list
// longer than its limit is left out whole, like any over-long value.
void ReadProgramTypes(HKEY parameters, ServerSettings* settings) {
  uint32_t flag = 0;
  if (ReadNumberValue(parameters, kValueProgramVariables, &flag)) settings->programVariables = flag == 1;

  char list[kProgramTypeListLimit + 1] = {};   // one zero more than the data can fill
  uint32_t size = kProgramTypeListLimit;
  if (RegQueryValue(parameters, kValueProgramTypes, nullptr, list, &size) != 0) return;
  int slot = 0;
  for (const char* line = list; line < list + size && *line != '\0' &&
                                slot < kProgramTypeSlots - 1;
       line += strlen(line) + 1) {
    ParseProgramTypeLine(line, &settings->programTypes[slot++]);
  }
  memset(&settings->programTypes[slot], 0, sizeof settings->programTypes[slot]);
}

}  // namespace

void SetDefaultServerSettings(ServerSettings* settings) {
  FreeRealmDatabase(&settings->realm);
  TextAssign(settings->dataDirectory, kDefaultDataDirectory);
  SetPort(settings, kDefaultPort);
  settings->loggingEnabled = false;
  if (GetWindowsDirectoryText(settings->logDirectory, sizeof settings->logDirectory) != 0)
    TextAssign(settings->logDirectory, kWindowsDirectory);
  settings->browsingEnabled = false;
  settings->dnsLookupEnabled = false;
  settings->programTimeoutSeconds = kDefaultProgramTimeoutSeconds;
  TextAssign(settings->defaultFileName, kDefaultFileName);
  SetBuiltInExtensionTable(settings);
  SetBuiltInIconTable(settings);
  memset(settings->virtualPaths, 0, sizeof settings->virtualPaths);
  settings->virtualPathsPresent = false;
  SetDefaultProxySettings(&settings->proxy);
  settings->metricsUrl[0] = '\0';
  TextAssign(settings->metricsClients, kDefaultMetricsClients);
  settings->securePort = 0;
  settings->certificateFile[0] = '\0';
  settings->privateKeyFile[0] = '\0';
  settings->programVariables = false;
  memset(settings->programTypes, 0, sizeof settings->programTypes);
  settings->trustedFronts[0] = '\0';
}

void LoadServerSettings(ServerSettings* settings) {
  SetDefaultServerSettings(settings);
  ScopedKey parameters;
  if (OpenParametersKeyForReading(&parameters) != 0) return;

  ReadScalarValues(parameters.key, settings);
  LoadTable(parameters.key, kSubkeyExtensionMapping, settings->extensions, 1,
            kExtensionLastSlot, &ExtensionEntry::extension, &ExtensionEntry::mimeType);
  if (LoadTable(parameters.key, kSubkeyVirtualPathMap, settings->virtualPaths, 0,
                kVirtualPathLastSlot, &VirtualPathEntry::name, &VirtualPathEntry::directory) >= 0) {
    settings->virtualPathsPresent = true;
    RemoveTrailingBackslashes(settings);
  }
  ReadListingValues(parameters.key, settings);
  ReadSecureListenerValues(parameters.key, settings);
  LoadRealmDatabase(&settings->realm);
  LoadProxySettings(parameters.key, &settings->proxy);
  ReadMetricsValues(parameters.key, settings);
  ReadProgramTypes(parameters.key, settings);
}

// An empty MIME type ends the scan, so an entry stored without one hides the entries behind it.
int MimeTypeForExtension(const ServerSettings* settings, const char* extension) {
  for (int slot = 1; slot < kExtensionSlots && settings->extensions[slot].mimeType[0] != '\0';
       ++slot)
    if (EqualsNoCase(settings->extensions[slot].extension, extension)) return slot;
  return 0;
}

const char* IconForMimeType(const ServerSettings* settings, const char* mimeType) {
  const char* defaultIcon = settings->icons[0].iconUrl;
  char type[kMimeTypeCapacity];
  // Works on a copy because the steps below cut the text in place, each building on the result of
  // the one before.
  TextAssign(type, mimeType);

  int slot = FindIconSlot(settings, type);
  if (slot >= 0 && settings->icons[slot].iconUrl[0] != '\0') return settings->icons[slot].iconUrl;

  // For example, "text/html; charset=x" becomes "text/html". An entry with an empty URL counts as
  // no match here as in the other steps, and the search goes on.
  if (char* parameters = strchr(type, ';')) {
    *parameters = '\0';
    slot = FindIconSlot(settings, type);
    if (slot >= 0 && settings->icons[slot].iconUrl[0] != '\0')
      return settings->icons[slot].iconUrl;
  }

  char* slash = strchr(type, '/');
  if (slash == nullptr) return defaultIcon;
  slash[1] = '\0';
  TextAppend(type, "*");
  slot = FindIconSlot(settings, type);
  if (slot >= 0 && settings->icons[slot].iconUrl[0] != '\0') return settings->icons[slot].iconUrl;
  return defaultIcon;
}

const VirtualPathEntry* FindVirtualPath(const ServerSettings* settings, const char* name) {
  for (const VirtualPathEntry& entry : settings->virtualPaths) {
    // The last slot is kept as a terminator, so even a full table of 32 entries ends at an empty
    // name.
    if (entry.name[0] == '\0') break;
    if (EqualsNoCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

const ProgramTypeEntry* FindProgramType(const ServerSettings* settings, const char* extension) {
  if (extension[0] == '\0') return nullptr;
  for (const ProgramTypeEntry& entry : settings->programTypes) {
    if (entry.line[0] == '\0') break;
    if (entry.problem == ProgramTypeProblem::kNone && EqualsNoCase(entry.extension, extension))
      return &entry;
  }
  return nullptr;
}

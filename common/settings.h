// The server's settings record and its registry layout below the service's Parameters
// key: the built-in defaults and tables, the loader every program shares, the two table
// lookups the server makes, and the writers the applet and the installer save with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/proxy_settings.h"
#include "common/realm.h"

// ---- Capacities (terminator included) --------------------------------------------------
constexpr size_t kSettingsPathCapacity = 260;        // an NT path: 259 characters and the zero
constexpr size_t kPortTextCapacity = 16;             // a 16-bit port in decimal, with room to spare
constexpr size_t kExtensionCapacity = 10;            // an extension of up to 9 characters
constexpr size_t kMimeTypeCapacity = 64;             // a MIME type of up to 63 characters
constexpr size_t kIconUrlCapacity = 1024;            // an icon URL of up to 1023 characters
constexpr size_t kVirtualPathNameCapacity = 128;     // "~" and a name, up to 127 characters
constexpr size_t kDefaultFileNameReadCapacity = 1024;  // longer values count as missing

// Table sizes: every table keeps one slot beyond its last usable one for the empty
// terminator, so a scan always ends inside the array.
constexpr int kExtensionSlots = 128;      // slot 0 the default type, 1..126 loaded, 127 spare
constexpr int kExtensionLastSlot = 126;
constexpr int kIconSlots = 128;           // slots 0 and 1 fixed, 2..125 loaded
constexpr int kIconLastSlot = 125;
constexpr int kVirtualPathSlots = 33;     // slots 0..31 loaded, 32 the terminator
constexpr int kVirtualPathLastSlot = 31;

// The names of the fixed icon slots and of the extension table's default slot.
constexpr const char* kDefaultIconSlotName = "x-default";      // slot 0
constexpr const char* kFolderIconSlotName = "x-directory";     // slot 1
constexpr const char* kDefaultExtensionSlotName = "(Default)"; // extension slot 0

// ---- Registry layout -------------------------------------------------------------------
// Below HKEY_LOCAL_MACHINE.
constexpr const char* kServicesKeyPath = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kParametersKeyName = "Wendrake\\Parameters";
constexpr size_t kParametersPathCapacity = 100;  // the loader's buffer: 99 characters

// Value and subkey names of the Parameters key.
constexpr const char* kValueDirectory = "Directory";
constexpr const char* kValuePortNo = "PortNo";
constexpr const char* kValueLoggingEnabled = "LoggingEnabled";
constexpr const char* kValueLogDirectory = "LogDirectory";
constexpr const char* kValueBrowsingEnabled = "BrowsingEnabled";
constexpr const char* kValueDefaultMimeType = "DefaultMIMEType";
constexpr const char* kValueDnsLookupEnabled = "DNSLookupEnabled";
constexpr const char* kValueDefaultFileName = "DefaultFileName";
constexpr const char* kValueDefaultIcon = "DefaultIcon";
constexpr const char* kValueFolderIcon = "FolderIcon";
constexpr const char* kValueProgramTimeout = "ProgramTimeout";
// Load balancers in front of the server (beyond the values above; off while empty).
constexpr const char* kValueTrustedFronts = "TrustedFronts";
constexpr const char* kSubkeyExtensionMapping = "ExtensionMapping";
constexpr const char* kSubkeyVirtualPathMap = "VirtualPathMap";
constexpr const char* kSubkeyMimeIconMap = "MIMEIconMap";
// HTTPS: the secure listener's port (0 or missing: none) and the PEM files of its
// certificate with its chain and of its private key.
constexpr const char* kValueSecurePortNo = "SecurePortNo";
constexpr const char* kValueCertificateFile = "CertificateFile";
constexpr const char* kValuePrivateKeyFile = "PrivateKeyFile";

// Built-in values that stand when the registry has none.
constexpr const char* kDefaultDataDirectory = "C:\\WIN32APP\\HVX\\Wendrake";
constexpr uint16_t kDefaultPort = 80;
constexpr const char* kDefaultMimeType = "application/octet-string";
constexpr const char* kDefaultFileName = "default.htm";
constexpr const char* kDefaultIconUrl = "/icons/default.gif";
constexpr const char* kFolderIconUrl = "/icons/folder.gif";
// How long a program started for a request (CGI, an include command, the search) may stay
// silent, in seconds, before it counts as hung: the client's own socket time-out.
constexpr uint32_t kDefaultProgramTimeoutSeconds = 300;

// ---- Metrics (our own values of the Parameters key; off while MetricsUrl is empty) -----
// MetricsUrl names the local URL ("/metrics") that answers the counters in the text form
// monitoring servers scrape; MetricsClients lists the host masks (as the proxy's client
// lists write them) of the clients it answers. Every other client, and every client while
// the URL is empty, gets the answer the URL would get without it.
constexpr const char* kValueMetricsUrl = "MetricsUrl";
constexpr const char* kValueMetricsClients = "MetricsClients";
constexpr size_t kMetricsUrlCapacity = 256;          // a URL path of up to 255 characters
constexpr const char* kDefaultMetricsClients = "127.0.0.1";

// ---- Today's programs (values of our own; off when missing) -----------------------------
// ProgramVariables (REG_DWORD): 1 gives programs and include documents the variables that
// today's programs expect besides the classic ones. ProgramTypes (REG_MULTI_SZ): lines
// "EXT=INTERPRETER" naming the extensions whose files always run as programs, through the
// interpreter named by an absolute path, or by themselves when it is empty ("CGI=").
constexpr const char* kValueProgramVariables = "ProgramVariables";
constexpr const char* kValueProgramTypes = "ProgramTypes";
constexpr size_t kProgramTypeListLimit = 4096;      // bytes of the list; a longer one counts as missing
constexpr size_t kProgramTypeLineCapacity = 300;    // a line as written, cut, for the event
constexpr int kProgramTypeSlots = 33;               // 32 lines and the empty terminator

// Why a line of ProgramTypes is left out (each has its event at start).
enum class ProgramTypeProblem {
  kNone,
  kNotAnAssignment,      // no "=", no extension, or a part too long
  kRelativeInterpreter,  // the interpreter is not named by an absolute path
  kOwnHandling,          // EXE, BAT, HTP, MAP, HTM, HTML keep their own rules
};

struct ProgramTypeEntry {
  char line[kProgramTypeLineCapacity];      // as written; empty ends the table
  char extension[kExtensionCapacity];       // without the dot
  char interpreter[kSettingsPathCapacity];  // empty: the file runs itself
  ProgramTypeProblem problem;               // kNone for a line that is used
};

// ---- The record ------------------------------------------------------------------------
struct ExtensionEntry {
  char extension[kExtensionCapacity];  // without the dot; empty in the terminator
  char mimeType[kMimeTypeCapacity];    // empty ends the table for lookups
};

struct IconEntry {
  char mimeType[kMimeTypeCapacity];    // a MIME type, "major/*", "x-default" or "x-directory"
  char iconUrl[kIconUrlCapacity];
};

struct VirtualPathEntry {
  char name[kVirtualPathNameCapacity];       // begins with "~"; empty ends the table
  char directory[kSettingsPathCapacity];     // NT form, never ending in "\"
};

// Filled once at start-up and read without locks afterwards. The record is large (about
// 150 KB): keep it in static storage or on the heap, value-initialised (ServerSettings{})
// before its first load.
struct ServerSettings {
  char dataDirectory[kSettingsPathCapacity];
  uint16_t port;
  char portText[kPortTextCapacity];      // the port in decimal, for URLs and CGI
  // The transaction log clears this at run time when it cannot write, while request
  // threads read it, hence atomic.
  std::atomic<bool> loggingEnabled;
  char logDirectory[kSettingsPathCapacity];
  bool browsingEnabled;
  bool dnsLookupEnabled;
  uint32_t programTimeoutSeconds;        // at least 1
  char defaultFileName[kSettingsPathCapacity];
  ExtensionEntry extensions[kExtensionSlots];
  IconEntry icons[kIconSlots];
  VirtualPathEntry virtualPaths[kVirtualPathSlots];
  bool virtualPathsPresent;              // VirtualPathMap could be opened, even if empty
  RealmDatabase realm;                   // users and groups, loaded with the settings
  ProxySettings proxy;                   // proxy and cache values, see proxy_settings.h
  char metricsUrl[kMetricsUrlCapacity];  // empty: no metrics page
  char metricsClients[kClientMaskListCapacity];
  // HTTPS: the secure listener's port, 0 for none, and its certificate and key files
  // (NT or Linux paths), empty when not set.
  uint16_t securePort;
  char certificateFile[kSettingsPathCapacity];
  char privateKeyFile[kSettingsPathCapacity];
  bool programVariables;                 // ProgramVariables is 1
  ProgramTypeEntry programTypes[kProgramTypeSlots];   // every line, the refused ones marked
  // The load balancers whose PROXY protocol header names the client: address masks
  // separated by "," as the proxy's client lists are; empty (the default) trusts none.
  char trustedFronts[kClientMaskListCapacity];
};

// ---- Loading and lookups ---------------------------------------------------------------

// Puts every built-in default into the record (tables included) and empties the realm
// database, freeing what it held. The record must have been value-initialised once.
void SetDefaultServerSettings(ServerSettings* settings);

// Fills the record from the Parameters key: first every built-in default, then each value
// and table that can be read, then the realm database and the proxy settings. A missing
// Parameters key leaves all defaults (and an empty realm). Never fails: unreadable and
// over-long values silently keep their defaults. The record owns the realm lists it loads;
// free them with FreeRealmDatabase(&settings->realm).
void LoadServerSettings(ServerSettings* settings);

// The slot of the extension table whose extension equals the given one (without the dot,
// ASCII case ignored), or 0 (the default MIME type) when none does. Scans from slot 1 to
// the first slot whose MIME type is empty.
[[nodiscard]] int MimeTypeForExtension(const ServerSettings* settings, const char* extension);

// The icon URL for a MIME type: an exact entry, else the entry of its type without
// parameters, else its "major/*" entry, else the default icon. The text belongs to the
// settings record.
[[nodiscard]] const char* IconForMimeType(const ServerSettings* settings, const char* mimeType);

// The virtual path table's entry whose name equals `name` without regard to ASCII case,
// or nullptr. The caller decides whether the table is consulted at all (the flag for
// virtual paths present and a first segment beginning with "~").
[[nodiscard]] const VirtualPathEntry* FindVirtualPath(const ServerSettings* settings,
                                                      const char* name);

// The line of ProgramTypes in use for an extension (without the dot, ASCII case ignored),
// or nullptr; refused lines never answer. The first line for an extension counts.
[[nodiscard]] const ProgramTypeEntry* FindProgramType(const ServerSettings* settings,
                                                      const char* extension);

// ---- Writers (applet and installer) ------------------------------------------------------
// Each opens (creating when missing) the Parameters key with write access and returns 0 or
// the registry's NT error code.

// Stores a text value as REG_SZ, terminator counted in its length.
[[nodiscard]] uint32_t SaveSettingText(const char* valueName, const char* text);
// Stores a number or flag as REG_DWORD.
[[nodiscard]] uint32_t SaveSettingNumber(const char* valueName, uint32_t number);

// Saves slot 0's MIME type as DefaultMIMEType, then deletes and recreates ExtensionMapping
// with one value per slot from 1 up to the first empty extension.
[[nodiscard]] uint32_t SaveExtensionTable(const ServerSettings* settings);
// Saves the "x-default" and "x-directory" slots as DefaultIcon and FolderIcon, then
// deletes and recreates MIMEIconMap with every other slot up to the first empty one.
[[nodiscard]] uint32_t SaveIconTable(const ServerSettings* settings);
// Deletes and recreates VirtualPathMap with one value per entry up to the first empty name.
[[nodiscard]] uint32_t SaveVirtualPathTable(const ServerSettings* settings);

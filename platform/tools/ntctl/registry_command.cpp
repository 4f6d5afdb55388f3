// ntctl reg: getting, setting, deleting and listing registry values and keys, and the
// dispatch to export and import.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/tools/ntctl/commands.h"
#include "platform/tools/ntctl/ntctl_support.h"
#include "platform/tools/ntctl/registry_export.h"
#include "platform/tools/ntctl/registry_reading.h"
#include "platform/tools/ntctl/registry_text.h"

namespace {

// Carries out the registry words of the command line: RunRegistryCommand looks up the first word
// in a table and hands the remaining words to the matching function. Get, set, delete and list are
// done here, each checking its word count before it touches the registry, while export and import
// are only dispatched. Results go to standard output and failures through PrintFailure or
// PrintCodeFailure, whose 1 becomes the exit status. The functions return instead of exiting,
// because main closes the registry database after they come back.
constexpr const char* kRegistryHelp =
    "usage: ntctl reg COMMAND ...\n"
    "  get KEY NAME              print the data of a value\n"
    "  set KEY NAME TYPE [DATA...]\n"
    "                            set a value, creating KEY as needed\n"
    "  delete KEY [NAME]         delete one value, or KEY with everything below it\n"
    "  list KEY                  subkeys (ending in \\), then NAME<TAB>TYPE<TAB>DATA per value\n"
    "  export [KEY]              KEY and everything below it as text\n"
    "  import FILE               read back an export (\"-\": standard input)\n"
    "KEY is written HKLM\\path or HKEY_LOCAL_MACHINE\\path; NAME \"\" is the default value.\n"
    "ntctl reg COMMAND --help tells more.\n";
constexpr const char* kGetHelp =
    "usage: ntctl reg get KEY NAME\n"
    "Prints the data of the value: REG_SZ and REG_EXPAND_SZ as text, REG_DWORD in decimal,\n"
    "REG_MULTI_SZ one string per line, REG_BINARY (and anything else) as hex.\n";
constexpr const char* kSetHelp =
    "usage: ntctl reg set KEY NAME TYPE [DATA...]\n"
    "Sets the value, creating KEY and the keys above it as needed. TYPE is one of\n"
    "  REG_SZ, REG_EXPAND_SZ   one DATA word (none: the empty string)\n"
    "  REG_DWORD               one number, in decimal or 0x-hex\n"
    "  REG_MULTI_SZ            one DATA word per string (none: the empty list)\n"
    "  REG_BINARY              hex digits, two to a byte (\",\", \":\" and spaces allowed)\n";
constexpr const char* kDeleteHelp =
    "usage: ntctl reg delete KEY [NAME]\n"
    "With NAME deletes that value; without it deletes KEY with everything below it.\n";
constexpr const char* kListHelp =
    "usage: ntctl reg list KEY\n"
    "Prints the subkeys of KEY, one per line ending in \\, then one line per value:\n"
    "NAME<TAB>TYPE<TAB>DATA (REG_MULTI_SZ strings joined by \\0, control bytes as \\xHH).\n";

struct RegistrySubcommand {
  const char* name;
  // Gets the words after the subcommand's name, so argv[0] is KEY (or FILE for import), and
  // returns the exit status.
  int (*run)(int argc, char** argv);
  const char* help;   // nullptr: the subcommand answers --help itself
};

// Reads type and data together, since the type decides how the bytes are turned into text.
int RunGet(int argc, char** argv) {
  if (argc != 2) return PrintFailure("reg get takes KEY NAME (see ntctl reg get --help)");
  HKEY key = nullptr;
  // Nothing is printed here when the key cannot be opened; the failure only becomes exit status 1.
  if (!OpenCommandLineKey(argv[0], false, &key)) return 1;
  // No return below closes the key by hand. That is left to closer, which is therefore made only
  // once the open has succeeded.
  KeyCloser closer(key);
  uint32_t type = 0;
  std::string data;
  uint32_t result = ReadWholeValue(key, argv[1], &type, &data);
  if (result != 0) {
    std::string what = std::string(argv[0]) + "\\" + argv[1];
    return PrintCodeFailure(what.c_str(), result);
  }
  std::string text = FormatValueData(type, data);
  // An empty list prints no line at all, as each of its strings would print one.
  if (!(type == kRegMultiSz && text.empty())) printf("%s\n", text.c_str());
  return 0;
}

// Type and data are checked in full before the key is opened for creation, so a mistyped TYPE or
// bad DATA leaves no new, empty key behind.
int RunSet(int argc, char** argv) {
  if (argc < 3) return PrintFailure("reg set takes KEY NAME TYPE [DATA...] (see ntctl reg set --help)");
  uint32_t type = 0;
  if (!RegistryTypeFromName(argv[2], &type)) {
    return PrintFailure("%s: not a value type (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_MULTI_SZ, "
                        "REG_BINARY)", argv[2]);
  }
  std::string data;
  std::string problem;
  // With exactly three words the count passed is 0: the empty string or empty list for the types
  // that allow it. Otherwise problem holds the text to print.
  if (!BuildValueData(type, argc - 3, argv + 3, &data, &problem)) {
    return PrintFailure("%s", problem.c_str());
  }
  HKEY key = nullptr;
  if (!OpenCommandLineKey(argv[0], true, &key)) return 1;
  KeyCloser closer(key);
  // The length goes along with the bytes because data may hold zero bytes, as a REG_BINARY value
  // can.
  uint32_t result = RegSetValue(key, argv[1], type, data.data(), static_cast<uint32_t>(data.size()));
  if (result != 0) {
    std::string what = std::string(argv[0]) + "\\" + argv[1];
    return PrintCodeFailure(what.c_str(), result);
  }
  return 0;
}

int RunDelete(int argc, char** argv) {
  if (argc < 1 || argc > 2) return PrintFailure("reg delete takes KEY [NAME] (see ntctl reg delete --help)");
  const char* below = PathBelowLocalMachine(argv[0]);
  if (below == nullptr) return PrintFailure("%s: a key begins with HKLM\\ or HKEY_LOCAL_MACHINE\\", argv[0]);
  // The number of words decides, not whether NAME is empty: `delete HKLM\A ""` has two words and
  // deletes the default value, while `delete HKLM\A` deletes the whole key.
  if (argc == 2) {
    HKEY key = nullptr;
    // Opened, not created, so deleting a value from a key that does not exist reports the failure
    // and adds nothing.
    uint32_t result = RegOpenKey(kLocalMachine, below, kKeyAllAccess, &key);
    if (result != 0) return PrintCodeFailure(argv[0], result);
    KeyCloser closer(key);
    result = RegDeleteValue(key, argv[1]);
    if (result != 0) {
      std::string what = std::string(argv[0]) + "\\" + argv[1];
      return PrintCodeFailure(what.c_str(), result);
    }
    return 0;
  }
  // Emptying the whole registry by a slip of the keyboard is not something to offer.
  const char* rest = below;
  while (*rest == '\\') ++rest;
  // Backslashes were skipped for this test only, so a path of nothing but backslashes below the
  // root is refused too. RegDeleteTree still gets the path as it was written.
  if (*rest == '\0') return PrintFailure("%s: the root key cannot be deleted", argv[0]);
  uint32_t result = RegDeleteTree(kLocalMachine, below);
  return result == 0 ? 0 : PrintCodeFailure(argv[0], result);
}

int RunList(int argc, char** argv) {
  if (argc != 1) return PrintFailure("reg list takes KEY (see ntctl reg list --help)");
  HKEY key = nullptr;
  if (!OpenCommandLineKey(argv[0], false, &key)) return 1;
  KeyCloser closer(key);
  std::vector<std::string> subkeys;
  std::vector<RegistryValueCopy> values;
  // Both lists are filled before the first line is printed, so a failed read leaves standard
  // output empty.
  uint32_t result = ReadKeyContents(key, &subkeys, &values);
  if (result != 0) return PrintCodeFailure(argv[0], result);
  for (const std::string& subkey : subkeys) printf("%s\\\n", subkey.c_str());
  for (const RegistryValueCopy& value : values) {
    // Uses the one-line form of the data, unlike RunGet, because a line break inside a value would
    // break the rule of one line per value.
    printf("%s\t%s\t%s\n", value.name.c_str(), RegistryTypeText(value.type).c_str(),
           FormatValueDataOneLine(value.type, value.data).c_str());
  }
  return 0;
}

// Searched from the top for an exact, case-sensitive match. An entry with nullptr for help must
// handle --help in its own function, as the export and import functions do.
constexpr RegistrySubcommand kRegistrySubcommands[] = {
    {"get", RunGet, kGetHelp},
    {"set", RunSet, kSetHelp},
    {"delete", RunDelete, kDeleteHelp},
    {"list", RunList, kListHelp},
    {"export", RunRegistryExport, nullptr},
    {"import", RunRegistryImport, nullptr},
};

// Words that may ask for help: all of them, except the DATA words of `set`, which are
// the administrator's data even when one reads "--help".
int HelpWordCount(const char* subcommand, int argc) {
  constexpr int kSetWordsBeforeData = 3;
  // argc counts the words after "set". For `set HKLM\A Name REG_SZ --help` it is 4, so only KEY,
  // NAME and TYPE are searched and "--help" is stored as data; for `set --help` it is 1 and the
  // help is found.
  if (strcmp(subcommand, "set") == 0 && argc > kSetWordsBeforeData) return kSetWordsBeforeData;
  return argc;
}

}  // namespace

int RunRegistryCommand(int argc, char** argv) {
  if (argc == 0) return PrintFailure("reg needs a command (see ntctl reg --help)");
  // Only the first word is compared here, since a later --help belongs to the subcommand.
  if (strcmp(argv[0], "--help") == 0) return PrintHelp(kRegistryHelp);
  for (const RegistrySubcommand& subcommand : kRegistrySubcommands) {
    if (strcmp(argv[0], subcommand.name) != 0) continue;
    // Help is answered before run is called, so asking for it neither trips the word-count checks
    // nor opens a key.
    if (subcommand.help != nullptr &&
        AsksForHelp(HelpWordCount(subcommand.name, argc - 1), argv + 1)) {
      return PrintHelp(subcommand.help);
    }
    return subcommand.run(argc - 1, argv + 1);
  }
  return PrintFailure("reg %s: no such command (see ntctl reg --help)", argv[0]);
}

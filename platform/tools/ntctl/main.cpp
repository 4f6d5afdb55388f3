// ntctl, the administrator's command line for the platform: the registry (reg), the
// service manager (svc) and the Application log (events). This file picks the command.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/tools/ntctl/commands.h"
#include "platform/tools/ntctl/ntctl_support.h"

namespace {

constexpr const char* kMainHelp =
    "usage: ntctl COMMAND ...\n"
    "  reg      read and change the registry (HKEY_LOCAL_MACHINE)\n"
    "  svc      create, start, control, query and run services\n"
    "  events   show or clear the Application event log\n"
    "ntctl COMMAND --help tells more. The system root is WENDRAKE_ROOT\n"
    "(default /var/lib/wendrake); a fresh one is created on first use.\n";

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"reg", RunRegistryCommand},
    {"svc", RunServiceCommand},
    {"events", RunEventsCommand},
};

// Help needs no system root; everything else works in one, made on first use.
bool IsOnlyHelp(int argc, char** argv) {
  return argc == 0 || AsksForHelp(argc, argv);
}

int PrepareRoot() {
  uint32_t result = PrepareSystemRoot();
  if (result == 0) return 0;
  char root[kLinuxPathCapacity] = "";
  (void)GetSystemRootPath(root, sizeof root);
  std::string what = std::string("the system root ") + root;
  return PrintCodeFailure(what.c_str(), result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return PrintFailure("no command given (see ntctl --help)");
  if (strcmp(argv[1], "--help") == 0) return PrintHelp(kMainHelp);
  for (const Command& command : kCommands) {
    if (strcmp(argv[1], command.name) != 0) continue;
    if (!IsOnlyHelp(argc - 2, argv + 2) && PrepareRoot() != 0) return 1;
    int status = command.run(argc - 2, argv + 2);
    // Closing checkpoints the database, so that registry.db alone holds what was written.
    RegCloseDatabase();
    return status;
  }
  return PrintFailure("%s: no such command (see ntctl --help)", argv[1]);
}

// The editor's session helpers (see editor_session.h).
#include "tests/editor/editor_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/realm.h"
#include "common/settings.h"
#include "platform/hosts/fmext.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/net/net.h"

namespace {

// Runs the command through the shell and gives its exit code, or -1 when a signal ended it or the
// shell could not be started.
int RunCommand(const std::string& command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

EditorRoot::EditorRoot() {
  std::string system = SystemDirectory();
  std::string library = BuiltProgramDirectory() + "/../lib";
  for (const char* file : {"zephlin.dll", "KORAX.HLP"}) {
    // The error code overload keeps a failed copy from throwing, so the constructor carries on
    // without that file.
    std::error_code ignored;
    std::filesystem::copy_file(library + "/" + file, system + "/" + file,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  // Only the editor in the File Manager, so its seven buttons all have a place.
  HKEY addOns = nullptr;
  if (RegCreateKey(kLocalMachine, kFileManagerAddOnsKey, &addOns) == 0) {
    (void)RegDeleteValue(addOns, "Sample");
    // The array form makes sizeof count the closing NUL, so 12 bytes are stored for the 11
    // characters.
    const char data[] = "zephlin.dll";
    (void)RegSetValue(addOns, "Wendrake", kRegSz, data, sizeof data);
    RegCloseKey(addOns);
  }
  // This also creates the site directory itself, so it has to come before the files are written.
  std::filesystem::create_directories(Site("docs"));
  WriteWholeFile(Site("index.htm"), "<HTML>home</HTML>\n");
  WriteWholeFile(Site("notes.txt"), "notes\n");
  WriteWholeFile(Site("docs/a.htm"), "a\n");
  (void)SaveSettingText(kValueDirectory, "C:\\site");
  (void)SaveSettingNumber("BrowsingEnabled", 1);
  RealmDatabase realm{};
  char encoded[kEncodedPasswordCapacity];
  // Each step runs only if the one before it succeeded, so a partly filled realm is not saved.
  if (EncodePassword(kDemoPassword, encoded, sizeof encoded) && AddRealmUser(&realm, kDemoUser, encoded) == 0 &&
      AddRealmGroup(&realm, "staff") == 0 && AddGroupMember(&realm, "staff", kDemoUser) == 0) {
    (void)SaveRealmDatabase(&realm);
  }
  FreeRealmDatabase(&realm);
}

EditorRoot::~EditorRoot() { StopServer(); }

bool EditorRoot::StartServer() {
  port = FindFreeLoopbackPort();
  std::string ntctl = Program("ntctl");
  if (RunCommand(ntctl + " svc create Wendrake " + BuiltProgramDirectory() + "/korax >/dev/null 2>&1") != 0) return false;
  // Set before the start is tried, so that StopServer also looks for a process after a failed
  // start.
  serviceCreated = true;
  (void)SaveSettingNumber(kValuePortNo, port);
  (void)SaveSettingNumber(kValueLoggingEnabled, 0);
  return RunCommand(BuiltProgramDirectory() + "/korax -start >/dev/null 2>&1") == 0;
}

void EditorRoot::StopServer() {
  if (!serviceCreated) return;
  ServiceHandle manager = nullptr, service = nullptr;
  // The process id is read before the stop command because the wait below needs it; it stays 0
  // when the service can't be opened.
  pid_t pid = 0;
  if (OpenServiceManager(kManagerConnect, &manager) == 0 &&
      OpenService(manager, "Wendrake", kServiceQueryStatus, &service) == 0) {
    (void)QueryServiceProcessId(service, &pid);
  }
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  if (pid == 0) return;
  RunCommand(BuiltProgramDirectory() + "/korax -stop >/dev/null 2>&1");
  // Signal 0 only tests whether the process exists. 50 rounds of 100 ms give it about 5 seconds to
  // end before SIGKILL.
  for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

int EditorRoot::Get(const std::string& path, const std::string& credentials) {
  // The body is discarded and curl prints just the status code, which is all the pipe carries.
  std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 ";
  if (!credentials.empty()) command += "-u '" + credentials + "' ";
  command += "'http://127.0.0.1:" + std::to_string(port) + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  // Zero-filled and read one byte short, so atoi finds a terminated string.
  char code[16] = {};
  size_t read = fread(code, 1, sizeof code - 1, pipe);
  pclose(pipe);
  // Without a response curl prints 000, which also becomes 0.
  return read > 0 ? atoi(code) : 0;
}

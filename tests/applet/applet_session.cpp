// The applet tests' shared helpers (see applet_session.h).
#include "tests/applet/applet_session.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

// Prepares a system root for the applet tests and works on its registry and service by running
// ntctl as a separate process through the shell. The constructor installs the programs, creates
// the service and stores its first settings; Value, List, Set and the service methods all go
// through Ntctl, and the destructor stops what still runs.
constexpr const char* kParametersKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters";

// Single quotes keep backslashes, dollar signs and asterisks literal for the shell. An apostrophe
// has to close the quotes, stand escaped and reopen them: it's becomes 'it'\''s'.
std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string KeyOf(const std::string& subkey) {
  return subkey.empty() ? kParametersKey : std::string(kParametersKey) + "\\" + subkey;
}

}  // namespace

AppletRoot::AppletRoot(bool withService) {
  // Copy errors land here instead of throwing, so a failed copy does not end the constructor.
  std::error_code ignored;
  const std::string system = SystemDirectory();
  for (const char* file : {"korax.cpl", "KORAX.HLP"})
    std::filesystem::copy_file(BuiltProgramDirectory() + "/../lib/" + file, system + "/" + file,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  std::filesystem::copy_file(BuiltProgramDirectory() + "/korax", system + "/korax",
                             std::filesystem::copy_options::overwrite_existing, ignored);
  WriteWholeFile(Site() + "/default.htm", "<HTML>applet home</HTML>\n");
  std::filesystem::create_directories(Below("drives/c/logs"));
  if (!withService) return;
  port = FindFreeLoopbackPort();
  // Stays -1 if the pipe cannot be opened, which leaves serviceCreated false.
  int code = -1;
  Ntctl({"svc", "create", "Wendrake", system + "/korax", "--display", "Wendrake Server"}, &code);
  serviceCreated = code == 0;
  Set("Directory", "REG_SZ", {"C:\\site"});
  Set("PortNo", "REG_DWORD", {std::to_string(port)});
}

// Runs before the base class is destroyed, so the service is stopped while its root is still
// there. Any answer without STOPPED, a pending state included, leads to a stop request.
AppletRoot::~AppletRoot() {
  if (!serviceCreated) return;
  if (ServiceState().find("STOPPED") == std::string::npos) Ntctl({"svc", "stop", "Wendrake"});
}

ScriptedRun AppletRoot::Run(const std::string& actions) const {
  return RunScripted(*this, "control", {"Wendrake"}, actions);
}

std::string AppletRoot::Ntctl(const std::vector<std::string>& words, int* exitCode) const {
  std::string line = "WENDRAKE_ROOT=" + Quote(Path()) + " " + Quote(Program("ntctl"));
  for (const std::string& word : words) line += " " + Quote(word);
  line += " 2>&1";
  std::string output;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // pclose waits for the command to end; an end by signal is given as -1.
    int status = pclose(pipe);
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return output;
}

std::string AppletRoot::Value(const std::string& name, const std::string& subkey) const {
  int code = -1;
  std::string output = Ntctl({"reg", "get", KeyOf(subkey), name}, &code);
  // Any failure of ntctl reads as missing, not just an absent value.
  if (code != 0) return "<missing>";
  // Only the last line break goes, so a value of several strings keeps the breaks between them.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string AppletRoot::List(const std::string& subkey) const {
  return Ntctl({"reg", "list", KeyOf(subkey)});
}

void AppletRoot::Set(const std::string& name, const std::string& type,
                     const std::vector<std::string>& data, const std::string& subkey) const {
  std::vector<std::string> words{"reg", "set", KeyOf(subkey), name, type};
  words.insert(words.end(), data.begin(), data.end());
  // The exit code is not looked at; a failed write shows only when the value is read back.
  Ntctl(words);
}

bool AppletRoot::StartService() const {
  int code = -1;
  Ntctl({"svc", "start", "Wendrake"}, &code);
  return code == 0 && ServiceState().find("RUNNING") != std::string::npos;
}

std::string AppletRoot::ServiceState() const { return Ntctl({"svc", "query", "Wendrake"}); }

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> MessageBoxes(const std::string& record) {
  std::vector<std::string> boxes;
  for (const std::string& line : RecordLines(record, "message box \"")) {
    size_t end = line.find("\" caption ");
    // The prefix up to and including the opening quote is 13 characters long. For a box saying
    // Access denied the closing quote is at 26, so 13 characters are taken from position 13.
    if (end != std::string::npos) boxes.push_back(line.substr(13, end - 13));
  }
  return boxes;
}

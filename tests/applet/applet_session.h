// What the applet's tests share: a system root with CONTROL, the dialog manager, korax.cpl,
// KORAX.HLP, ntctl and korax in its system directory and the service "Wendrake" created
// (stopped) on a free port; scripted runs of "CONTROL Wendrake"; the registry read back
// with ntctl; and the service started and stopped as an administrator would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/ui/ui_session.h"

struct AppletRoot : HostRoot {
  // withService false: no service is created, so the applet finds none.
  explicit AppletRoot(bool withService = true);
  ~AppletRoot();

  // "CONTROL Wendrake" under the scripted backend with these actions.
  ScriptedRun Run(const std::string& actions) const;
  // ntctl with its words; the output (standard output and error) and exit code.
  std::string Ntctl(const std::vector<std::string>& words, int* exitCode = nullptr) const;
  // The data of a value below the Parameters key (or a subkey of it) as `ntctl reg get`
  // prints it, without the final line break; "<missing>" when there is none.
  std::string Value(const std::string& name, const std::string& subkey = "") const;
  // `ntctl reg list` of the Parameters key or a subkey of it.
  std::string List(const std::string& subkey = "") const;
  // Sets a value below Parameters with ntctl (TYPE as ntctl names it).
  void Set(const std::string& name, const std::string& type, const std::vector<std::string>& data,
           const std::string& subkey = "") const;
  // Starts the service and waits until it runs; true when it does.
  bool StartService() const;
  std::string ServiceState() const;

  // The Linux path of the data directory the fixture made (C:\site).
  std::string Site() const { return Below("drives/c/site"); }

  uint16_t port = 0;
  bool serviceCreated = false;
};

// True when `text` holds `part`.
bool Holds(const std::string& text, const std::string& part);
// The message boxes of a record, in order: their text as the record quotes it.
std::vector<std::string> MessageBoxes(const std::string& record);

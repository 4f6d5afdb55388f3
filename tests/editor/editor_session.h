// What the editor's session tests share: a system root with WINFILE, the editor registered
// as the installer registers it, a small site as the data directory, a realm user, and the
// service "Wendrake" on the built korax for the tests that talk to a running server.
#pragma once

#include <cstdint>
#include <string>

#include "tests/platform/ui/ui_session.h"

struct EditorRoot : HostRoot {
  EditorRoot();
  ~EditorRoot();
  // The Linux path of a file below C:\site.
  std::string Site(const std::string& relative) const { return Below("drives/c/site/" + relative); }
  // Creates the service on the built korax with the site, a free port and browsing on,
  // then starts it; false when it did not start.
  bool StartServer();
  void StopServer();
  // One GET of the path from the running server; the status code, or 0 when it failed.
  int Get(const std::string& path, const std::string& credentials = "");

  uint16_t port = 0;
  bool serviceCreated = false;
};

// The realm user the sessions use, and its password.
constexpr const char* kDemoUser = "demo";
constexpr const char* kDemoPassword = "s3cret-demo";

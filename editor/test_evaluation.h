// The tester's evaluation: for one object, user, address and method, the Global file, the
// virtual path's file and the object's own file are read straight from disk by the
// server's reader and decided by the server's rule evaluation, in the server's order.
#pragma once

#include <cstdint>

#include "editor/editor.h"

struct ServerSettings;

struct TestRequest {
  const char* user;             // as typed, cut at its first blank
  const char* address;          // dotted
  int32_t methodCode;           // kAccessMethodGet, ...
  const char* virtualPath;      // "~name" or nullptr
  const char* objectPath;       // NT path of the file or directory
};

// What the tester knows of the server: its settings (virtual path table and realm), the
// data directory whose Global file applies, and whether virtual paths are checked.
struct TestContext {
  const ServerSettings* settings;
  const char* dataDirectory;
  bool checkVirtualPaths;
};

// 200, 401 or 404, and the kind of file that decided (File when no file decided).
[[nodiscard]] int EvaluateTestAccess(const TestContext& context, const TestRequest& request, AclKind* decidedBy);

// The virtual path whose directory holds the object (the directory itself or a path below
// it, compared as the file system compares names), or nullptr.
const char* FindTestVirtualPath(const ServerSettings* settings, const char* objectPath);

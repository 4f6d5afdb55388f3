// The service database: one registry key per service below
// "SYSTEM\CurrentControlSet\Services", read and written by the manager side only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services/services.h"

// ImagePath as read for a start: a program path and its arguments.
constexpr size_t kImagePathCapacity = 4096;   // a Linux path's PATH_MAX, and then some words

// What a start needs from the key.
struct ServiceStartConfig {
  char imagePath[kImagePathCapacity];
  uint32_t startType;
  bool markedForDelete;
};

// A service name we accept: 1 to 256 characters, none of them "\", "/" or a control
// character (the name is a key name and a file name below run/).
bool IsValidServiceName(const char* name);

// Finds the service whose key name equals `name` without regard to case and copies the
// key's own spelling. Returns 0, 1060 when there is none, or a registry error.
[[nodiscard]] uint32_t FindServiceKeyName(const char* name, char* keyName, size_t capacity);

// Creates the key of a new service with all its values. Returns 0; 1073 when it exists;
// 1072 when it exists and is marked for deletion; a registry error (the half-made key is
// removed again).
[[nodiscard]] uint32_t WriteNewServiceKey(const ServiceDefinition& definition);

// Reads ImagePath, Start and the deletion mark. Returns 0, 1060 or a registry error.
[[nodiscard]] uint32_t ReadServiceStartConfig(const char* keyName, ServiceStartConfig* config);

// Sets the deletion mark (NT's DeleteFlag value) on the key.
[[nodiscard]] uint32_t MarkServiceForDelete(const char* keyName);

// Removes the key with everything below it. Returns 0, 1060 or a registry error.
[[nodiscard]] uint32_t RemoveServiceKey(const char* keyName);

// Replaces ImagePath. Returns 0, 1060 or a registry error.
[[nodiscard]] uint32_t WriteServiceImagePath(const char* keyName, const char* binaryPath);

// Arbitrary registry contents for the targets that read settings: the fuzzer's bytes are
// read as a list of writes (a key below the service's Parameters key, a value name, a type
// and the data), made after the Parameters key has been emptied, so every input starts
// from the same registry. Key and value names come mostly from the names the readers look
// for, so the fuzzer reaches the readers' own checks and not only "not found".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/support/fuzz_support.h"

struct RegistryWrite {
  std::string key;        // below Parameters; "" for Parameters itself
  std::string valueName;
  uint32_t type;
  std::string data;
};

// Reads writes off the input until it ends (at most kRegistryScriptWrites of them).
// keyNames and valueNames are the names a write chooses among; a choice past their end
// takes a name from the input instead.
constexpr size_t kRegistryScriptWrites = 64;
std::vector<RegistryWrite> ReadRegistryScript(FuzzInput& input,
                                              const std::vector<std::string>& keyNames,
                                              const std::vector<std::string>& valueNames);

// Empties the Parameters key of the service "Wendrake" and makes the writes (writes the
// registry refuses, such as over-long names, are skipped).
void ApplyRegistryScript(const std::vector<RegistryWrite>& writes);

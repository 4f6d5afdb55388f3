// The calling process's own figures, as NT's process queries give them: CPU time, working
// set, open handles and their limit, and the start time, read from /proc and the resource
// limits.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process/process.h"
#include "platform/text/text.h"

namespace {

// /proc/self/stat holds one line of about 300 characters; the program name in it is at
// most 15 characters, so this room always holds the line whole.
constexpr size_t kStatLineCapacity = 1024;
// The fields of /proc/self/stat counted after the program name's closing ")": the state
// is field 3 of the line, so field n is the (n - 3)th word after the ")".
constexpr int kStatUserTimeField = 14;
constexpr int kStatKernelTimeField = 15;
constexpr int kStatStartTimeField = 22;
constexpr int kStatResidentPagesField = 24;
constexpr int kStatFirstFieldAfterName = 3;

uint32_t LastError() { return ErrorFromErrno(errno); }

uint32_t ReadSmallFile(const char* path, char* text, size_t capacity) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return LastError();
  size_t length = std::fread(text, 1, capacity - 1, file);
  std::fclose(file);
  text[length] = '\0';
  return 0;
}

// The words of /proc/self/stat from the state on; words[n - 3] is field n.
uint32_t ReadStatFields(unsigned long long* fields, int count) {
  char line[kStatLineCapacity];
  if (uint32_t code = ReadSmallFile("/proc/self/stat", line, sizeof line)) return code;
  // The program name may hold spaces and ")": the fields begin after its last ")".
  const char* cursor = std::strrchr(line, ')');
  if (cursor == nullptr) return kErrorInvalidData;
  ++cursor;
  for (int field = 0; field < count; ++field) {
    while (*cursor == ' ') ++cursor;
    if (*cursor == '\0') return kErrorInvalidData;
    char* end = nullptr;
    fields[field] = std::strtoull(cursor, &end, 10);   // the state letter reads as 0
    while (*end != '\0' && *end != ' ') ++end;
    cursor = end;
  }
  return 0;
}

// The time the system started, in seconds since 1970, from the "btime" line of /proc/stat.
uint32_t ReadBootTime(unsigned long long* bootTime) {
  FILE* file = std::fopen("/proc/stat", "re");
  if (file == nullptr) return LastError();
  char line[kStatLineCapacity];
  uint32_t code = kErrorInvalidData;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "btime ", 6) == 0) {
      *bootTime = std::strtoull(line + 6, nullptr, 10);
      code = 0;
      break;
    }
  }
  std::fclose(file);
  return code;
}

uint32_t CountOpenDescriptors(uint64_t* count) {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return LastError();
  uint64_t entries = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++entries;
  }
  closedir(directory);
  // The directory's own descriptor was open while it was read.
  *count = entries > 0 ? entries - 1 : 0;
  return 0;
}

}  // namespace

uint32_t GetProcessFigures(ProcessFigures* figures) {
  *figures = ProcessFigures{};
  constexpr int kFieldCount = kStatResidentPagesField - kStatFirstFieldAfterName + 1;
  unsigned long long fields[kFieldCount];
  if (uint32_t code = ReadStatFields(fields, kFieldCount)) return code;
  unsigned long long bootTime = 0;
  if (uint32_t code = ReadBootTime(&bootTime)) return code;
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto field = [&](int number) { return fields[number - kStatFirstFieldAfterName]; };
  figures->cpuSeconds =
      static_cast<double>(field(kStatUserTimeField) + field(kStatKernelTimeField)) / ticksPerSecond;
  figures->startTime =
      static_cast<double>(bootTime) + static_cast<double>(field(kStatStartTimeField)) / ticksPerSecond;
  figures->residentBytes =
      static_cast<uint64_t>(field(kStatResidentPagesField)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return LastError();
  figures->handleLimit = limit.rlim_cur;
  return CountOpenDescriptors(&figures->openHandles);
}

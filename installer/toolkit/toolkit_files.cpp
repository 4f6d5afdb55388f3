// The toolkit's INF reader and copy engine: setup.inf's sections of files, the check of a
// destination text, and the copy list that stages every file beside its target under a
// temporary name before any is renamed into place.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "installer/toolkit/toolkit.h"
#include "installer/toolkit/toolkit_internal.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

constexpr size_t kNtPathLimit = 259;          // an NT path's characters, terminator aside
constexpr size_t kCopyChunkBytes = 1 << 16;   // one read and write of the copy
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;
constexpr mode_t kDirectoryMode = 0755;

std::vector<InfSection>& OpenSections() {
  static std::vector<InfSection> sections;   // the one open setup.inf of this process
  return sections;
}

struct CopyEntry {
  std::string source;   // Linux paths
  std::string target;
  std::string name;     // as setup.inf names it, for the log
  bool optional;
  bool keep;
};

std::vector<CopyEntry>& CopyList() {
  static std::vector<CopyEntry> list;
  return list;
}

volatile sig_atomic_t interrupted = 0;
void NoteInterrupt(int) { interrupted = 1; }

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The Linux path of an NT or Linux directory text, without a trailing "/".
bool MapDirectory(const char* directory, std::string* linux) {
  char mapped[kLinuxPathCapacity];
  if (MapNtPath(directory, mapped, sizeof mapped) != 0) return false;
  *linux = mapped;
  while (linux->size() > 1 && linux->back() == '/') linux->pop_back();
  return true;
}

// Creates a directory and every missing one above it.
bool CreateDirectories(const std::string& path, std::string* why) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    *why = path + " exists and is not a directory";
    return false;
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !CreateDirectories(path.substr(0, slash), why)) {
    return false;
  }
  if (mkdir(path.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
    *why = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// Writes one source file into a temporary file beside its target. Returns the temporary
// path in *staged, or false with the reason in *why.
bool StageFile(const CopyEntry& entry, std::string* staged, std::string* why) {
  int input = open(entry.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    *why = interrupted ? "interrupted" : "cannot read " + entry.source + ": " + strerror(errno);
    return false;
  }
  struct stat sourceStatus {};
  fstat(input, &sourceStatus);
  mode_t mode = (sourceStatus.st_mode & S_IXUSR) != 0 ? kProgramMode : kDataMode;
  struct stat targetStatus {};
  // An existing file keeps at most the mode it had: the installer never widens it.
  if (stat(entry.target.c_str(), &targetStatus) == 0) mode &= (targetStatus.st_mode & 07777);

  size_t slash = entry.target.find_last_of('/');
  std::string pattern = entry.target.substr(0, slash + 1) + "." + entry.target.substr(slash + 1) +
                        ".setup-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int output = mkostemp(name.data(), O_CLOEXEC);
  if (output < 0) {
    *why = "cannot write beside " + entry.target + ": " + strerror(errno);
    close(input);
    return false;
  }
  *staged = name.data();
  bool good = true;
  std::vector<char> buffer(kCopyChunkBytes);
  while (good) {
    if (interrupted) {
      *why = "interrupted";
      good = false;
      break;
    }
    ssize_t got = read(input, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;   // an interrupt is seen at the top of the loop
      *why = "cannot read " + entry.source + ": " + strerror(errno);
      good = false;
      break;
    }
    for (ssize_t written = 0; written < got && good;) {
      ssize_t put = write(output, buffer.data() + written, size_t(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *why = "cannot write " + entry.target + ": " + strerror(errno);
        good = false;
      } else {
        written += put;
      }
    }
  }
  if (good && fchmod(output, mode) != 0) {
    *why = "cannot set the mode of " + entry.target + ": " + strerror(errno);
    good = false;
  }
  // On disk before the rename, so that a crash never leaves an empty program in place.
  if (good && fsync(output) != 0) {
    *why = "cannot write " + entry.target + ": " + strerror(errno);
    good = false;
  }
  if (close(output) != 0 && good) {
    *why = "cannot write " + entry.target + ": " + strerror(errno);
    good = false;
  }
  close(input);
  if (!good) unlink(staged->c_str());
  return good;
}

const char* ModeText(const std::string& path, char* buffer, size_t capacity) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "?";
  TextAssignFormat(buffer, capacity, "%04o", unsigned(status.st_mode & 07777));
  return buffer;
}

}  // namespace

// ---- INF reader ---------------------------------------------------------------------------

uint32_t ParseInfText(const std::string& text, std::vector<InfSection>* sections, unsigned* badLine) {
  sections->clear();
  std::istringstream in(text);
  std::string raw;
  unsigned number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // The copy uses the names up to a zero byte, so a line holding one is refused whole:
    // the checks below would otherwise pass a name other than the one used.
    if (raw.find('\0') != std::string::npos) {
      *badLine = number;
      return kErrorInvalidData;
    }
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) {
        *badLine = number;
        return kErrorInvalidData;
      }
      sections->push_back(InfSection{Trim(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    size_t equals = line.find('=');
    if (sections->empty() || equals == std::string::npos) {
      *badLine = number;
      return kErrorInvalidData;
    }
    InfFile file;
    file.target = Trim(line.substr(0, equals));
    std::string rest = Trim(line.substr(equals + 1));
    size_t comma = rest.find(',');
    if (comma != std::string::npos) {
      std::string flag = Trim(rest.substr(comma + 1));
      if (EqualsNoCase(flag.c_str(), "optional")) {
        file.optional = true;
      } else if (EqualsNoCase(flag.c_str(), "keep")) {
        file.keep = true;
      } else {
        *badLine = number;
        return kErrorInvalidData;
      }
      rest = Trim(rest.substr(0, comma));
    }
    file.source = rest;
    // A target is one name in its folder, and a source stays below the source directory.
    bool badTarget = file.target.empty() || file.target.find_first_of("/\\:") != std::string::npos ||
                     file.target == "." || file.target == "..";
    bool badSource = file.source.empty() || file.source[0] == '/';
    if (badTarget || badSource) {
      *badLine = number;
      return kErrorInvalidData;
    }
    sections->back().files.push_back(file);
  }
  return 0;
}

bool FOpenInf(const char* sourceDirectory, const char* infName) {
  std::string directory;
  if (!MapDirectory(sourceDirectory, &directory)) return false;
  std::ifstream in(directory + "/" + infName);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  unsigned badLine = 0;
  if (ParseInfText(text.str(), &OpenSections(), &badLine) != 0) {
    SetupLog(std::string(infName) + " line " + std::to_string(badLine) + " cannot be read");
    return false;
  }
  return true;
}

const InfSection* FindInfSection(const char* name) {
  for (const InfSection& section : OpenSections()) {
    if (EqualsNoCase(section.name.c_str(), name)) return &section;
  }
  return nullptr;
}

// ---- Copy list ----------------------------------------------------------------------------

bool FValidDir(const char* directory) {
  if (directory == nullptr || directory[0] == '\0') return false;
  size_t length = strlen(directory);
  if (length > kNtPathLimit) return false;
  bool drivePath = length >= 3 && ((directory[0] | 0x20) >= 'a' && (directory[0] | 0x20) <= 'z') &&
                   directory[1] == ':' && (directory[2] == '\\' || directory[2] == '/');
  bool linuxPath = directory[0] == '/';
  if (!drivePath && !linuxPath) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = uint8_t(directory[i]);
    if (c < 0x20 || strchr("<>|\"*?", c) != nullptr) return false;
    if (c == ':' && i != 1) return false;
  }
  return true;
}

void ResetCopyList() { CopyList().clear(); }

bool FAddSectionFilesToCopyList(const char* section, const char* sourceDirectory,
                                const char* targetDirectory) {
  const InfSection* found = FindInfSection(section);
  std::string source, target;
  if (found == nullptr || !MapDirectory(sourceDirectory, &source) ||
      !MapDirectory(targetDirectory, &target)) {
    return false;
  }
  for (const InfFile& file : found->files) {
    CopyList().push_back(CopyEntry{source + "/" + file.source, target + "/" + file.target,
                                   file.target, file.optional, file.keep});
  }
  return true;
}

size_t CopyListSize() { return CopyList().size(); }

int RunCopyList(DialogHandle progress) {
  std::vector<CopyEntry> list = CopyList();
  std::vector<std::pair<std::string, size_t>> staged;   // temporary path, entry
  std::string why;
  bool good = true;
  size_t total = list.size();
  for (size_t i = 0; i < list.size() && good; ++i) {
    const CopyEntry& entry = list[i];
    ShowCopyProgress(progress, i, total, entry.name.c_str());
    if (interrupted) {
      why = "interrupted";
      good = false;
      break;
    }
    struct stat status {};
    if (stat(entry.source.c_str(), &status) != 0) {
      if (entry.optional) {
        SetupLog("skipped " + entry.name + ": not built yet (" + entry.source + " does not exist)");
        continue;
      }
      why = "the source file " + entry.source + " is missing";
      good = false;
      break;
    }
    if (entry.keep && stat(entry.target.c_str(), &status) == 0) {
      SetupLog("kept " + entry.target + ": it exists already");
      continue;
    }
    size_t slash = entry.target.find_last_of('/');
    std::string path;
    if (!CreateDirectories(entry.target.substr(0, slash), &why) || !StageFile(entry, &path, &why)) {
      good = false;
      break;
    }
    staged.emplace_back(path, i);
  }
  if (!good) {
    for (auto& [path, index] : staged) unlink(path.c_str());
    SetupLog("copy stopped, nothing was replaced: " + why);
    return why == "interrupted" ? kGrcUserQuit : kGrcCopyFailed;
  }
  // Every file is written: put them in place with signals held, so an interrupt cannot
  // leave half of the renames done.
  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &held, &previous);
  bool renamed = true;
  for (auto& [path, index] : staged) {
    const CopyEntry& entry = list[index];
    if (renamed && rename(path.c_str(), entry.target.c_str()) != 0) {
      why = "cannot replace " + entry.target + ": " + strerror(errno);
      renamed = false;
    }
    if (!renamed) {
      unlink(path.c_str());
      continue;
    }
    char mode[8];
    SetupLog("copied " + entry.source + " -> " + entry.target + " (mode " +
             ModeText(entry.target, mode, sizeof mode) + ")");
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ShowCopyProgress(progress, total, total, "");
  if (!renamed) {
    SetupLog("copy failed: " + why);
    return kGrcCopyFailed;
  }
  return kGrcOkay;
}

bool SetupInterrupted() { return interrupted != 0; }

void CatchSetupInterrupts() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

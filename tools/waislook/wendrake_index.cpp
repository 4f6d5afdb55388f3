// wendrake-index: builds the index that waislook searches, from the HTML and text
// documents below one or more folders of a site, leaving out what access control
// protects, and puts the finished file in place of the old one in one rename.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "tools/waislook/document_text.h"
#include "tools/waislook/index_file.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr size_t kReasonCapacity = 256;   // SQLite's or the system's text for a failure
constexpr size_t kReadChunk = 65536;       // bytes read from a document at a time

constexpr const char* kIncludeProtectedOption = "--include-protected";
constexpr const char* kAccessControlName = "$KORAX$";
constexpr const char* kDirectoryAccessList = "$KORAX$.DAC";
constexpr const char* kDocumentAccessFolder = "$KORAX$.ACL";
constexpr const char* kDocumentExtensions[] = {".htm", ".html", ".txt"};

// Every text the tool writes, in one table.
constexpr const char* kUsage =
    "usage: wendrake-index [--include-protected] INDEX DIRECTORY...\n"
    "Builds INDEX.wdx anew from the .htm, .html and .txt documents below the directories,\n"
    "which must lie below the folder of INDEX. INDEX is the searchable page's path without\n"
    "its extension (NT form or Linux form). Documents under access control (a $KORAX$.DAC\n"
    "in their folder, or their own list in $KORAX$.ACL) are left out unless\n"
    "--include-protected is given.\n";
constexpr const char* kTextIndexed = "indexed:  %s\n";
constexpr const char* kTextLeftOut = "left out: %s (%s)\n";
constexpr const char* kTextSummary = "%zu documents indexed, %zu left out, into %s\n";
constexpr const char* kReasonHidden = "hidden";
constexpr const char* kReasonAccessFiles = "access-control files";
constexpr const char* kReasonDirectoryList = "its folder has a directory access list";
constexpr const char* kReasonOwnList = "it has its own access list";
constexpr const char* kReasonOutside = "a link to outside the index's folder";
constexpr const char* kReasonSeen = "a link to a folder indexed already";
constexpr const char* kReasonUnreadable = "cannot be read: %s";
constexpr const char* kFailNoDirectory = "no such directory: %s";
constexpr const char* kFailOutside = "%s lies outside the index's folder %s";
constexpr const char* kFailPathTooLong = "path too long: %s";
constexpr const char* kFailCannotWrite = "cannot write the index %s: %s";

__attribute__((format(printf, 1, 2))) int Fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fputs("wendrake-index: ", stderr);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
  return kExitFailure;
}

// One run: where the index goes, the folder its links are relative to, and what has been
// done so far.
struct IndexRun {
  bool includeProtected = false;
  std::string indexFile;        // INDEX.wdx as the administrator will find it
  std::string rootFolder;       // the real path of INDEX's folder
  IndexDatabase* index = nullptr;
  std::set<std::string> storedPaths;     // a document named twice is indexed once
  std::set<std::string> scannedFolders;  // real paths, so a link never loops
  size_t indexed = 0;
  size_t leftOut = 0;
  char failure[kReasonCapacity] = {};    // set when writing the index failed
};

void LeaveOut(IndexRun& run, const std::string& relative, const char* reason) {
  printf(kTextLeftOut, relative.c_str(), reason);
  ++run.leftOut;
}

// The real path of a folder, or empty when it does not exist or is no folder. The
// containment checks below compare real paths, so neither ".." nor a link can lead out.
std::string RealFolder(const char* linuxPath) {
  char resolved[PATH_MAX];
  if (realpath(linuxPath, resolved) == nullptr) return std::string();
  uint32_t attributes = 0;
  if (GetFileAttributesOf(resolved, attributes) != 0 ||
      (attributes & kFileAttributeDirectory) == 0)
    return std::string();
  return resolved;
}

// The path of `real` relative to the root folder ("" for the root itself), or false when
// it lies outside it.
bool RelativeToRoot(const IndexRun& run, const std::string& real, std::string& relative) {
  const std::string& root = run.rootFolder;
  if (real == root) {
    relative.clear();
    return true;
  }
  const std::string prefix = root == "/" ? root : root + "/";
  if (real.compare(0, prefix.size(), prefix) != 0) return false;
  relative = real.substr(prefix.size());
  return true;
}

bool IsDocumentName(const char* name) {
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return false;
  for (const char* extension : kDocumentExtensions) {
    if (EqualsNoCase(dot, extension)) return true;
  }
  return false;
}

// Why a document is protected by access control, or nullptr when it is not.
const char* ProtectionOf(const std::string& folder, const char* name) {
  char actual[kFileNameCapacity];
  if (FindNameInDirectory(folder.c_str(), kDirectoryAccessList, actual, sizeof actual) == 0)
    return kReasonDirectoryList;
  if (FindNameInDirectory(folder.c_str(), kDocumentAccessFolder, actual, sizeof actual) != 0)
    return nullptr;
  const std::string lists = folder + "/" + actual;
  if (FindNameInDirectory(lists.c_str(), name, actual, sizeof actual) == 0) return kReasonOwnList;
  return nullptr;
}

uint32_t ReadWholeDocument(const std::string& path, std::string& contents) {
  File file;
  uint32_t result = OpenFileShared(path.c_str(), kFileAccessRead,
                                   kFileShareRead | kFileShareWrite, kOpenExisting, file);
  if (result != 0) return result;
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    size_t done = 0;
    result = ReadFileData(file, chunk.data(), chunk.size(), done);
    if (result != 0) return result;
    if (done == 0) return 0;
    contents.append(chunk.data(), done);
  }
}

// Indexes one document or tells why not. Returns false when the index cannot be written.
bool IndexDocument(IndexRun& run, const std::string& folder, const std::string& relative,
                   const char* name) {
  if (!run.storedPaths.insert(relative).second) return true;
  if (!run.includeProtected) {
    if (const char* protection = ProtectionOf(folder, name)) {
      LeaveOut(run, relative, protection);
      return true;
    }
  }
  std::string contents;
  const uint32_t readResult = ReadWholeDocument(folder + "/" + name, contents);
  if (readResult != 0) {
    char text[kReasonCapacity], reason[kReasonCapacity];
    TextAssignFormat(reason, sizeof reason, kReasonUnreadable,
                     FormatSystemError(readResult, text, sizeof text));
    LeaveOut(run, relative, reason);
    return true;
  }
  const char* dot = strrchr(name, '.');
  DocumentText text = EqualsNoCase(dot, ".txt") ? ExtractPlainText(contents)
                                                : ExtractHtmlText(contents);
  if (text.title.empty()) text.title = name;
  if (AddIndexDocument(*run.index, relative, text.title, text.body, run.failure,
                       sizeof run.failure) != 0)
    return false;
  printf(kTextIndexed, relative.c_str());
  ++run.indexed;
  return true;
}

// Indexes the folder (real path `folder`, `relative` to the root) and everything below it,
// in name order so that two runs over the same tree print the same lines. Returns 0 or
// kExitFailure when the index could not be written (the reason is in run.failure).
int IndexFolder(IndexRun& run, const std::string& folder, const std::string& relative) {
  if (!run.scannedFolders.insert(folder).second) return kExitSuccess;
  DirectoryScan scan;
  uint32_t result = OpenDirectoryScan(folder.c_str(), scan);
  std::vector<DirectoryEntry> entries;
  DirectoryEntry entry;
  while (result == 0 && (result = NextDirectoryEntry(scan, entry)) == 0) entries.push_back(entry);
  if (result != kErrorNoMoreFiles) {
    // One folder that cannot be read costs its documents, not the whole site's index.
    char text[kReasonCapacity], reason[kReasonCapacity];
    TextAssignFormat(reason, sizeof reason, kReasonUnreadable,
                     FormatSystemError(result, text, sizeof text));
    LeaveOut(run, relative.empty() ? "./" : relative + "/", reason);
    return kExitSuccess;
  }
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    return strcmp(a.name, b.name) < 0;
  });
  for (const DirectoryEntry& item : entries) {
    if (strcmp(item.name, ".") == 0 || strcmp(item.name, "..") == 0) continue;
    const bool isFolder = (item.attributes & kFileAttributeDirectory) != 0;
    const std::string childRelative = relative.empty() ? item.name : relative + "/" + item.name;
    const std::string shown = isFolder ? childRelative + "/" : childRelative;
    if (!isFolder && !IsDocumentName(item.name)) continue;
    if (item.name[0] == '.') {
      LeaveOut(run, shown, kReasonHidden);
      continue;
    }
    // The server refuses every URL that holds this name, so nothing below it is servable.
    if (FindNoCase(item.name, kAccessControlName) != nullptr) {
      LeaveOut(run, shown, kReasonAccessFiles);
      continue;
    }
    if (!isFolder) {
      if (!IndexDocument(run, folder, childRelative, item.name)) return kExitFailure;
      continue;
    }
    // A folder may be a link: follow it only while it stays inside the root, and only once.
    const std::string real = RealFolder((folder + "/" + item.name).c_str());
    std::string realRelative;
    if (real.empty() || !RelativeToRoot(run, real, realRelative)) {
      LeaveOut(run, shown, kReasonOutside);
      continue;
    }
    if (run.scannedFolders.count(real) != 0) {
      // A folder named twice on the command line is simply indexed once; only a link
      // back to a folder seen already is worth a line.
      if (real != folder + "/" + item.name) LeaveOut(run, shown, kReasonSeen);
      continue;
    }
    if (IndexFolder(run, real, realRelative) != kExitSuccess) return kExitFailure;
  }
  return kExitSuccess;
}

// Puts the finished temporary file on the disk and in place of the old index.
bool ReplaceIndex(const std::string& temporary, const std::string& final, char* reason,
                  size_t capacity) {
  File file;
  uint32_t result = OpenFileShared(temporary.c_str(), kFileAccessRead | kFileAccessWrite,
                                   kFileShareRead | kFileShareWrite, kOpenExisting, file);
  if (result == 0) result = FlushFileToDisk(file);
  CloseFile(file);
  if (result == 0 && rename(temporary.c_str(), final.c_str()) != 0) result = ErrorFromErrno(errno);
  if (result == 0) return true;
  char text[kReasonCapacity];
  TextAssign(reason, capacity, FormatSystemError(result, text, sizeof text));
  return false;
}

int RunIndexer(IndexRun& run, const char* indexArgument, const std::vector<const char*>& folders) {
  char mapped[kLinuxPathCapacity];
  if (MapNtPath(indexArgument, mapped, sizeof mapped) != 0 ||
      !TextAppend(mapped, kIndexExtension))
    return Fail(kFailPathTooLong, indexArgument);
  run.indexFile = mapped;
  const size_t slash = run.indexFile.rfind('/');
  const std::string indexFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : run.indexFile.substr(0, slash);
  run.rootFolder = RealFolder(indexFolder.c_str());
  if (run.rootFolder.empty()) return Fail(kFailNoDirectory, indexFolder.c_str());

  // Every folder is checked before anything is written, so a mistyped one costs nothing.
  std::vector<std::string> realFolders, relatives;
  for (const char* folder : folders) {
    char folderPath[kLinuxPathCapacity];
    if (MapNtPath(folder, folderPath, sizeof folderPath) != 0) return Fail(kFailPathTooLong, folder);
    const std::string real = RealFolder(folderPath);
    if (real.empty()) return Fail(kFailNoDirectory, folder);
    std::string relative;
    if (!RelativeToRoot(run, real, relative))
      return Fail(kFailOutside, folder, indexFolder.c_str());
    realFolders.push_back(real);
    relatives.push_back(relative);
  }

  char temporary[kLinuxPathCapacity];
  TextAssignFormat(temporary, sizeof temporary, "%s.%ld.tmp", run.indexFile.c_str(),
                   static_cast<long>(getpid()));
  unlink(temporary);   // a file of that name can only be left over from a failed run
  int exitCode = kExitSuccess;
  {
    IndexDatabase index;
    run.index = &index;
    if (CreateIndexForWriting(temporary, index, run.failure, sizeof run.failure) != 0) {
      exitCode = kExitFailure;
    }
    for (size_t i = 0; exitCode == kExitSuccess && i < realFolders.size(); ++i) {
      exitCode = IndexFolder(run, realFolders[i], relatives[i]);
    }
    if (exitCode == kExitSuccess && CommitIndex(index, run.failure, sizeof run.failure) != 0)
      exitCode = kExitFailure;
    run.index = nullptr;
  }
  if (exitCode == kExitSuccess &&
      !ReplaceIndex(temporary, run.indexFile, run.failure, sizeof run.failure))
    exitCode = kExitFailure;
  if (exitCode != kExitSuccess) {
    unlink(temporary);
    return Fail(kFailCannotWrite, run.indexFile.c_str(), run.failure);
  }
  printf(kTextSummary, run.indexed, run.leftOut, run.indexFile.c_str());
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  IndexRun run;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      fputs(kUsage, stdout);
      return kExitSuccess;
    }
    if (strcmp(argv[i], kIncludeProtectedOption) == 0) run.includeProtected = true;
    else positional.push_back(argv[i]);
  }
  if (positional.size() < 2) {
    fputs(kUsage, stderr);
    return kExitFailure;
  }
  const std::vector<const char*> folders(positional.begin() + 1, positional.end());
  return RunIndexer(run, positional[0], folders);
}

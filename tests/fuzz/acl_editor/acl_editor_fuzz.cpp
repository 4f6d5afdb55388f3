// The access-control editor's reader over files of any content, and its writer: the lines
// it lists (with its entry table or without) are saved as the editor saves them, and the
// saved file, read again, lists the very same lines with no warning, so that opening a
// list and saving it never changes or loses a rule or the redirection.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/acl_files.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

// The object whose lists are written: a folder, and a file in it for the File kind.
std::string gObjectFolder;

std::string ReadLinuxFile(const std::string& ntPath) {
  std::string path = ntPath;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::ifstream in(path, std::ios::binary);
  if (!in) abort();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Listing {
  std::vector<ListLine> lines;
  std::vector<std::string> warnings;
  int count = 0;
};

Listing Parse(const std::string& text, bool withTable) {
  Listing listing;
  AclEntryTable table;
  if (CreateEntryTable(table) != 0) abort();
  listing.count = ParseAclText(text, withTable ? &table : nullptr, listing.lines, listing.warnings);
  if (listing.count != int(listing.lines.size())) abort();
  size_t redirections = 0;
  for (size_t i = 0; i < listing.lines.size(); ++i) {
    const ListLine& line = listing.lines[i];
    if (line.data == kRedirectionItem) {
      ++redirections;
      if (i != 0) abort();   // the redirection is listed at the top
      continue;
    }
    if (!withTable) continue;
    // A rule's item data is its slot, and the slot holds that rule.
    if (line.data < 0 || size_t(line.data) >= table.slots.size()) abort();
    const AclEntry& entry = table.slots[size_t(line.data)];
    if (line.text != RuleLine(entry.header, entry.method, entry.name, entry.host)) abort();
  }
  if (redirections > 1) abort();
  return listing;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gObjectFolder = FuzzFolder("site");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t flags = input.TakeByte();
  bool withTable = (flags & 1) != 0;
  static constexpr AclKind kKinds[] = {AclKind::Global, AclKind::VirtualPath, AclKind::Browse,
                                      AclKind::File};
  AclKind kind = kKinds[(flags >> 1) % 4];
  std::string text(input.TakeRest());

  Listing first = Parse(text, withTable);
  std::vector<std::string> texts;
  for (const ListLine& line : first.lines) texts.push_back(line.text);

  std::string object = gObjectFolder + (kind == AclKind::File ? "\\page.htm" : "");
  char path[kEditorPathCapacity];
  if (!BuildKindAclPath(object.c_str(), kind, path, sizeof path)) abort();
  std::string failure;
  if (WriteAclLines(path, kind, texts, failure) != 0) abort();

  Listing second = Parse(ReadLinuxFile(path), withTable);
  if (!second.warnings.empty()) abort();
  if (second.lines.size() != first.lines.size()) abort();
  for (size_t i = 0; i < first.lines.size(); ++i) {
    if (second.lines[i].text != first.lines[i].text) abort();
    if (second.lines[i].data != first.lines[i].data) abort();
  }
  return 0;
}

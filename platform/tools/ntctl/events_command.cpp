// ntctl events: the records of the Application log, oldest first, optionally of one
// source or only the last few, and clearing the log.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/eventlog/eventlog.h"
#include "platform/text/text.h"
#include "platform/tools/ntctl/commands.h"
#include "platform/tools/ntctl/ntctl_support.h"

namespace {

constexpr const char* kEventsHelp =
    "usage: ntctl events [--source NAME] [--last N]\n"
    "       ntctl events --clear\n"
    "Prints the records of the Application log, oldest first, one per line:\n"
    "TIME<TAB>TYPE<TAB>SOURCE<TAB>ID (hex)<TAB>MESSAGE. --source keeps one source's records\n"
    "(any letter case), --last N only the last N of them; --clear empties the log.\n";

struct EventsOptions {
  const char* source;      // nullptr: every source
  uint64_t last;           // 0: every record
  bool hasLast;
  bool clear;
};

// The records the options select are counted on a first pass and printed on a second,
// so that --last needs no memory for the records it skips.
struct EventsListing {
  const EventsOptions* options;
  uint64_t matching;       // counted on the first pass
  uint64_t seen;           // matching records met on the second pass
  uint64_t firstPrinted;   // the index of the first to print
  bool printing;
};

bool ParseCount(const char* text, uint64_t* count) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *count = value;
  return true;
}

bool ParseOptions(int argc, char** argv, EventsOptions* options) {
  for (int index = 0; index < argc; ++index) {
    const char* word = argv[index];
    bool hasValue = index + 1 < argc;
    if (strcmp(word, "--clear") == 0) {
      options->clear = true;
    } else if (strcmp(word, "--source") == 0 && hasValue) {
      options->source = argv[++index];
    } else if (strcmp(word, "--last") == 0 && hasValue) {
      if (!ParseCount(argv[++index], &options->last)) {
        PrintFailure("--last takes a number of records, not \"%s\"", argv[index]);
        return false;
      }
      options->hasLast = true;
    } else {
      PrintFailure("events: unexpected \"%s\" (see ntctl events --help)", word);
      return false;
    }
  }
  if (options->clear && (options->source != nullptr || options->hasLast)) {
    PrintFailure("events --clear takes no other options");
    return false;
  }
  return true;
}

// A message on one line: line breaks and tabs of the text become spaces.
std::string OneLine(const char* text) {
  std::string line = text;
  for (char& character : line) {
    if (character == '\n' || character == '\r' || character == '\t') character = ' ';
  }
  return line;
}

bool VisitRecord(const EventRecord& record, void* context) {
  EventsListing& listing = *static_cast<EventsListing*>(context);
  const EventsOptions& options = *listing.options;
  if (options.source != nullptr && !EqualsNoCase(record.source, options.source)) return true;
  if (!listing.printing) {
    ++listing.matching;
    return true;
  }
  uint64_t index = listing.seen++;
  if (index < listing.firstPrinted) return true;
  printf("%s\t%s\t%s\t0x%08X\t%s\n", record.time, EventTypeName(record.type), record.source,
         record.eventId, OneLine(record.message).c_str());
  // Records appended between the two passes wait for the next listing.
  return listing.seen < listing.matching;
}

}  // namespace

int RunEventsCommand(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return PrintHelp(kEventsHelp);
  EventsOptions options = {nullptr, 0, false, false};
  if (!ParseOptions(argc, argv, &options)) return 1;
  if (options.clear) {
    uint32_t result = ClearEventLog();
    return result == 0 ? 0 : PrintCodeFailure("the Application log", result);
  }
  EventsListing listing = {&options, 0, 0, 0, false};
  uint32_t result = ReadEventLog(VisitRecord, &listing);
  if (result != 0) return PrintCodeFailure("the Application log", result);
  if (listing.matching == 0) return 0;
  listing.printing = true;
  if (options.hasLast && options.last < listing.matching) {
    listing.firstPrinted = listing.matching - options.last;
  }
  if (options.hasLast && options.last == 0) return 0;
  result = ReadEventLog(VisitRecord, &listing);
  if (result != 0) return PrintCodeFailure("the Application log", result);
  return fflush(stdout) == 0 ? 0 : PrintFailure("standard output cannot be written");
}

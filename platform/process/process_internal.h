// What the files of the process module share and nobody else calls: scanning one word of
// an NT command line (to find where the text after "CMD /C" begins), and the constants of
// the child's standard descriptors.
#pragma once

#include <cstddef>

constexpr int kFirstPrivateDescriptor = 3;   // 0 to 2 are the child's standard descriptors

// Where one word of a command line that begins at `at` (not at a space or tab) ends, by the
// rules of SplitCommandLine; programName selects the first word's rule. The word's text is
// not produced.
const char* SkipCommandWord(const char* at, bool programName);

// Spaces and tabs separate the words of an NT command line.
inline bool IsCommandBlank(char c) { return c == ' ' || c == '\t'; }
inline const char* SkipCommandBlanks(const char* at) {
  while (IsCommandBlank(*at)) ++at;
  return at;
}

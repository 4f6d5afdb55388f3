// Bounded texts (cutting, termination, formatted appends), case-insensitive compares,
// and the error numbers and texts.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "platform/text/text.h"

namespace {

// A buffer with guard bytes on both sides, to catch any write past the capacity.
struct GuardedBuffer {
  // The array has 64 bytes, so with 8 guard bytes on each side a capacity may be at most 48;
  // anything larger would put the rear guard outside the array.
  static constexpr size_t kGuard = 8;
  explicit GuardedBuffer(size_t capacity) : capacity(capacity) {
    // The text area is filled as well, so it starts without a terminator: a call that leaves one
    // out shows up in the string compare.
    memset(bytes, '#', sizeof bytes);
  }
  char* Text() { return bytes + kGuard; }
  // The rear guard starts right after the last byte of the capacity, not at the end of the array.
  // With capacity 4 the text has bytes 8 to 11 and the guards are bytes 0 to 7 and 12 to 19.
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != '#' || bytes[kGuard + capacity + i] != '#') return false;
    return true;
  }
  size_t capacity;
  char bytes[64];
};

TEST(BoundedText, AssignAndAppendCutAtCapacityAndStayTerminated) {
  struct Case {
    const char* name;
    size_t capacity;
    const char* start;     // assigned first
    const char* appended;  // nullptr: no append
    const char* expected;
    // The expected result of the last call made: the append's if there is one, otherwise the
    // assign's.
    bool fits;
  };
  // A capacity counts the terminator, so 4 bytes take "abc" whole, while "abcd" is cut to "abc"
  // and gives false. A cut still leaves a valid text; false only says that something was lost.
  // Appending "" to a full buffer loses nothing and so gives true.
  const Case cases[] = {
      {"assign fits", 8, "abc", nullptr, "abc", true},
      {"assign exactly fills", 4, "abc", nullptr, "abc", true},
      {"assign one too long", 4, "abcd", nullptr, "abc", false},
      {"assign empty", 1, "", nullptr, "", true},
      {"assign into one byte", 1, "x", nullptr, "", false},
      {"append fits", 8, "ab", "cd", "abcd", true},
      {"append exactly fills", 5, "ab", "cd", "abcd", true},
      {"append cut", 5, "ab", "cde", "abcd", false},
      {"append to full", 3, "ab", "c", "ab", false},
      {"append empty to full", 3, "ab", "", "ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBuffer buffer(c.capacity);
    bool fit = TextAssign(buffer.Text(), c.capacity, c.start);
    if (c.appended) {
      // The start text of an append case has to fit, or the case would test an append to a text
      // that was already cut.
      EXPECT_TRUE(fit);
      fit = TextAppend(buffer.Text(), c.capacity, c.appended);
    }
    EXPECT_EQ(fit, c.fits);
    EXPECT_STREQ(buffer.Text(), c.expected);
    EXPECT_TRUE(buffer.GuardsIntact());
  }
}

TEST(BoundedText, CountedFormsStopAtTheCountOrTheTerminator) {
  char text[8];
  EXPECT_TRUE(TextAssignCounted(text, sizeof text, "abcdef", 3));
  EXPECT_STREQ(text, "abc");
  EXPECT_TRUE(TextAppendCounted(text, sizeof text, "xy", 10));   // source shorter than count
  EXPECT_STREQ(text, "abcxy");
  // "abcxy" uses 5 of the 7 characters that fit before the terminator, so only "12" is taken from
  // the six.
  EXPECT_FALSE(TextAppendCounted(text, sizeof text, "123456", 6));
  EXPECT_STREQ(text, "abcxy12");
  // A source that is not terminated is read no further than the count.
  const char unterminated[3] = {'p', 'q', 'r'};
  // The count is 3 and no terminator follows 'r', so reading a fourth byte would leave the source
  // array.
  EXPECT_TRUE(TextAssignCounted(text, sizeof text, unterminated, sizeof unterminated));
  EXPECT_STREQ(text, "pqr");
}

TEST(BoundedText, FormattedAssignAndAppendCutLikeTheOthers) {
  // Room for 11 characters: "42-ab" takes 5 and "/007" brings it to 9, which leaves 2 for "xyzw".
  // The steps build on each other, so their order matters.
  GuardedBuffer buffer(12);
  EXPECT_TRUE(TextAssignFormat(buffer.Text(), 12, "%d-%s", 42, "ab"));
  EXPECT_STREQ(buffer.Text(), "42-ab");
  EXPECT_TRUE(TextAppendFormat(buffer.Text(), 12, "/%03u", 7u));
  EXPECT_STREQ(buffer.Text(), "42-ab/007");
  EXPECT_FALSE(TextAppendFormat(buffer.Text(), 12, "%s", "xyzw"));
  EXPECT_STREQ(buffer.Text(), "42-ab/007xy");
  // The buffer is full now; a single further character is refused and the text stays as it was.
  EXPECT_FALSE(TextAppendFormat(buffer.Text(), 12, "%c", 'z'));
  EXPECT_STREQ(buffer.Text(), "42-ab/007xy");
  EXPECT_TRUE(buffer.GuardsIntact());
}

TEST(BoundedText, UnterminatedDestinationIsNeverReadOrWrittenPastItsCapacity) {
  GuardedBuffer buffer(4);
  // No byte within the capacity is a terminator, so an unbounded search for the end would run on
  // into the rear guard. The append has to stop after 4 bytes and put the terminator in the last
  // one, which costs the fourth 'x'.
  memset(buffer.Text(), 'x', 4);
  EXPECT_FALSE(TextAppend(buffer.Text(), 4, "y"));
  EXPECT_STREQ(buffer.Text(), "xxx");
  // Filled again because the append before has just terminated the buffer.
  memset(buffer.Text(), 'x', 4);
  EXPECT_FALSE(TextAppendFormat(buffer.Text(), 4, "%d", 1));
  // Only the terminator in the last byte is checked here, not the characters before it.
  EXPECT_EQ(buffer.Text()[3], '\0');
  EXPECT_TRUE(buffer.GuardsIntact());
}

// With capacity 0 there is no room even for a terminator, so nothing may be written and even
// appending "" gives false, unlike appending "" to a full buffer.
TEST(BoundedText, ZeroCapacityWritesNothing) {
  char byte = '#';
  EXPECT_FALSE(TextAssign(&byte, 0, "a"));
  EXPECT_FALSE(TextAppend(&byte, 0, ""));
  EXPECT_FALSE(TextAssignFormat(&byte, 0, "%d", 1));
  EXPECT_EQ(byte, '#');
}

TEST(BoundedText, ArrayFormsUseTheArraysCapacity) {
  char text[4];
  EXPECT_FALSE(TextAssign(text, "abcdef"));
  EXPECT_STREQ(text, "abc");
  EXPECT_TRUE(TextAssign(text, "a"));
  // "a" and "bcd" need 5 bytes with the terminator and the array has 4, so the last letter is
  // dropped.
  EXPECT_FALSE(TextAppend(text, "bcd"));
  EXPECT_STREQ(text, "abc");
}

TEST(CompareNoCase, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* left;
    const char* right;
    // Only the sign is fixed, -1, 0 or 1; the size of the compare's result is left open.
    int sign;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", 0},
      {"GET", "get", 0},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"[", "{", -1},              // '[' is 0x5B and '{' 0x7B: no folding of punctuation
      {"\xC4", "\xE4", -1},        // Latin-1 letters compare as bytes
      {"a\xE4", "A\x01", 1},       // bytes above 0x7F compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " | " + c.right);
    const int result = CompareNoCase(c.left, c.right);
    // Reduces any result to its sign: 32 gives 1 - 0 = 1, and -32 gives 0 - 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    EXPECT_EQ(EqualsNoCase(c.left, c.right), c.sign == 0);
  }
}

TEST(CompareNoCase, PrefixCountedAndFind) {
  EXPECT_TRUE(StartsWithNoCase("HTTP/1.0", "http/"));
  EXPECT_TRUE(StartsWithNoCase("abc", ""));
  // A text shorter than the prefix does not match, even though all of its characters do.
  EXPECT_FALSE(StartsWithNoCase("htt", "http"));
  EXPECT_EQ(CompareNoCaseCounted("ABCdef", "abcxyz", 3), 0);
  // The fourth characters, 'd' and 'x', are the first to differ, so raising the count from 3 to 4
  // changes the answer.
  EXPECT_NE(CompareNoCaseCounted("ABCdef", "abcxyz", 4), 0);
  EXPECT_EQ(CompareNoCaseCounted("ab", "AB", 10), 0);   // both end before the count
  const char* haystack = "text/HTML; charset";
  // These compare pointers, not texts: the result has to point into the haystack itself, here just
  // past the 5 characters of "text/".
  EXPECT_EQ(FindNoCase(haystack, "html"), haystack + 5);
  EXPECT_EQ(FindNoCase(haystack, "CHARSET"), haystack + 11);
  EXPECT_EQ(FindNoCase(haystack, "xml"), nullptr);
  EXPECT_EQ(FindNoCase(haystack, ""), haystack);
  EXPECT_EQ(FindNoCase("ab", "abc"), nullptr);
}

TEST(SystemErrors, ErrnoValuesMapToNtNumbers) {
  struct Case {
    int errnoValue;
    uint32_t code;
  };
  // Several errno values may share one number: EMFILE and ENFILE both give 4, and EACCES, EPERM
  // and EROFS all give 5. The last two rows have no such number and come out as kErrnoErrorBase
  // plus the errno value, which keeps them distinct.
  const Case cases[] = {
      {0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5},
      {EROFS, 5}, {EBADF, 6}, {ENOMEM, 8}, {EAGAIN, 33}, {EEXIST, 80}, {EINVAL, 87},
      {EPIPE, 109}, {ENOSPC, 112}, {ENOTEMPTY, 145}, {EBUSY, 170}, {ENAMETOOLONG, 206},
      {ENOTSUP, 50}, {ELOOP, kErrnoErrorBase + ELOOP}, {EXDEV, kErrnoErrorBase + EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(ErrorFromErrno(c.errnoValue), c.code);
  }
}

TEST(SystemErrors, TextsForNtWinsockAndErrnoCodes) {
  EXPECT_STREQ(SystemErrorText(2), "The system cannot find the file specified.");
  EXPECT_STREQ(SystemErrorText(32),
               "The process cannot access the file because it is being used by another "
               "process.");
  EXPECT_STREQ(SystemErrorText(10054),
               "An existing connection was forcibly closed by the remote host.");
  EXPECT_STREQ(SystemErrorText(11004),
               "The requested name is valid, but no data of the requested type was found.");
  // The base is taken off again and the C library supplies the text.
  EXPECT_STREQ(SystemErrorText(kErrnoErrorBase + ELOOP), strerror(ELOOP));
  EXPECT_EQ(SystemErrorText(9999), nullptr);
  // 0x5000 is 20480, far above the errno values in use, so there is no text to give.
  EXPECT_EQ(SystemErrorText(kErrnoErrorBase + 0x5000), nullptr);
  // The base alone would be errno 0, which is no error, so it has no text either.
  EXPECT_EQ(SystemErrorText(kErrnoErrorBase), nullptr);
}

TEST(SystemErrors, EveryCodeTheHeaderNamesHasAText) {
  // The list is kept by hand: a code added to the header is only checked once it is added here
  // too.
  const uint32_t codes[] = {
      kErrorSuccess, kErrorInvalidFunction, kErrorFileNotFound, kErrorPathNotFound,
      kErrorTooManyOpenFiles, kErrorAccessDenied, kErrorInvalidHandle, kErrorNotEnoughMemory,
      kErrorInvalidData, kErrorOutOfMemory, kErrorNoMoreFiles, kErrorWriteFault,
      kErrorReadFault, kErrorSharingViolation, kErrorLockViolation, kErrorHandleEof,
      kErrorNotSupported, kErrorFileExists, kErrorInvalidParameter, kErrorBrokenPipe,
      kErrorDiskFull, kErrorInsufficientBuffer, kErrorInvalidName, kErrorDirNotEmpty,
      kErrorBusy, kErrorAlreadyExists, kErrorFilenameExceedsRange, kErrorMoreData,
      kErrorWaitTimeout, kErrorNoMoreItems, kErrorNotOwner, kErrorInvalidServiceControl,
      kErrorServiceRequestTimeout, kErrorServiceNoThread, kErrorServiceAlreadyRunning,
      kErrorServiceDisabled, kErrorServiceDoesNotExist, kErrorServiceCannotAcceptControl,
      kErrorServiceNotActive, kErrorFailedServiceControllerConnect,
      kErrorServiceSpecificError, kErrorServiceMarkedForDelete, kErrorServiceExists,
      kErrorNotFound, 10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10038, 10040,
      10048, 10049, 10050, 10051, 10053, 10054, 10055, 10056, 10057, 10058, 10060, 10061,
      10064, 10065, 10091, 10093, 11001, 11002, 11003, 11004,
  };
  for (uint32_t code : codes) {
    SCOPED_TRACE(code);
    const char* text = SystemErrorText(code);
    // This must end the test on failure, because strlen below would read through the null pointer.
    ASSERT_NE(text, nullptr);
    const size_t length = strlen(text);
    // Also fatal on failure: with length 0, length - 1 would wrap around to a huge index.
    ASSERT_GT(length, 0u);
    EXPECT_EQ(text[length - 1], '.');   // a sentence, no trailing line break
  }
}

TEST(SystemErrors, FormatGivesTheTextOrTheSignedNumberCut) {
  char buffer[32];
  EXPECT_STREQ(FormatSystemError(5, buffer, sizeof buffer), "Access is denied.");
  // No text exists for this number, so it is written as a signed 32-bit value: 0xF0000001 is
  // 4026531841, and less 4294967296 that is -268435455.
  EXPECT_STREQ(FormatSystemError(0xF0000001, buffer, sizeof buffer), "-268435455");
  EXPECT_STREQ(FormatSystemError(12345, buffer, sizeof buffer), "12345");
  // Capacity 16 leaves 15 characters, which ends the sentence in the middle of "cannot".
  EXPECT_STREQ(FormatSystemError(2, buffer, 16), "The system cann");
}

}  // namespace

// The installer's steps as functions: the destination's proposal and checks, the modes'
// table, and the INF reader's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/setup/setup_steps.h"
#include "installer/toolkit/toolkit.h"
#include "tests/support/temp_root.h"

// Runs the setup functions directly, without a dialog, on tables of inputs and expected answers.
// The destination tests hand over a caller's buffer and compare the path written there, and the
// check is run against real files below a temporary root that stands for drive C. The mode test
// turns two boxes into a mode and then asks that mode what it does. The INF tests parse text in
// memory and look at the result, the line blamed and the entries produced.
TEST(SetupDestination, ProposalTakesTheWindowsDirectorysDrive) {
  struct Case { const char* windows; const char* proposed; };
  const Case cases[] = {
      {"C:\\WINDOWS", "C:\\WIN32APP\\HVX\\Wendrake\\"},
      {"D:\\WINNT", "D:\\WIN32APP\\HVX\\Wendrake\\"},
      {"", "C:\\WIN32APP\\HVX\\Wendrake\\"},      // the Windows directory could not be read
      {"E", "C:\\WIN32APP\\HVX\\Wendrake\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    char proposed[kSetupPathCapacity];
    ProposeDestination(c.windows, proposed, sizeof proposed);
    EXPECT_STREQ(proposed, c.proposed);
  }
}

TEST(SetupDestination, RefusesTheSourceInAnySpellingAndWhatCannotBeCreated) {
  TempRoot root;
  // The two files give the check something real to meet: C:\MEDIA becomes the source directory,
  // and C:\FILE is a plain file, so no directory can be made below it.
  ASSERT_TRUE(WriteWholeFile(root.Below("drives/c/MEDIA/setup.inf"), ""));
  ASSERT_TRUE(WriteWholeFile(root.Below("drives/c/FILE"), "a file, not a directory"));
  struct Case { const char* entered; DestinationCheck expected; const char* accepted; };
  const Case cases[] = {
      {"", DestinationCheck::Empty, nullptr},
      {"\\", DestinationCheck::Invalid, nullptr},
      {"SITE", DestinationCheck::Invalid, nullptr},
      {"C:\\a|b", DestinationCheck::Invalid, nullptr},
      {"C:\\MEDIA", DestinationCheck::IsSource, nullptr},
      {"C:\\MEDIA\\", DestinationCheck::IsSource, nullptr},
      {"c:/MEDIA/.", DestinationCheck::IsSource, nullptr},
      {"C:\\FILE\\SITE", DestinationCheck::CannotCreate, nullptr},
      {"C:\\SITE\\DOCS", DestinationCheck::Accepted, "C:\\SITE\\DOCS\\"},
      {"C:\\SITE\\DOCS\\", DestinationCheck::Accepted, "C:\\SITE\\DOCS\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    char accepted[kSetupPathCapacity] = "";
    // The source is passed with a trailing backslash, yet it must be recognised without one, with
    // forward slashes, with a lower-case drive letter and with a final "/.", so the paths have to
    // be normalised before they are compared.
    EXPECT_EQ(CheckDestination(c.entered, "C:\\MEDIA\\", accepted, sizeof accepted), c.expected);
    // Refused rows hold nullptr because the buffer's content is only checked after an acceptance,
    // where the path must end in exactly one backslash.
    if (c.accepted != nullptr) {
      EXPECT_STREQ(accepted, c.accepted);
    }
  }
}

TEST(SetupModes, TheBoxesChooseWhatIsResetAndCopied) {
  struct Case { bool reset, samples; bool resets, copies; };
  const Case cases[] = {
      {true, false, true, false}, {true, true, true, true}, {false, true, false, true}, {false, false, false, false}};
  for (const Case& c : cases) {
    InstallMode mode = UpgradeModeFromBoxes(c.reset, c.samples);
    SCOPED_TRACE(ModeName(mode));
    EXPECT_EQ(ModeResetsConfiguration(mode), c.resets);
    EXPECT_EQ(ModeCopiesSamples(mode), c.copies);
  }
  // A new installation is asked by its mode directly: it copies the samples but has no
  // configuration to reset.
  EXPECT_FALSE(ModeResetsConfiguration(InstallMode::New));
  EXPECT_TRUE(ModeCopiesSamples(InstallMode::New));
}

// CONTINUE and CANCEL share their first letter, so one character would not separate them; "CO" and
// "CA" do. An empty text has no characters to compare and must fall to Other.
TEST(SetupToolkit, DialogEventsAreToldApartByTheirFirstTwoCharacters) {
  EXPECT_EQ(DialogEventFromText("CONTINUE"), DialogEvent::Continue);
  EXPECT_EQ(DialogEventFromText("BACK"), DialogEvent::Back);
  EXPECT_EQ(DialogEventFromText("CANCEL"), DialogEvent::Cancel);
  EXPECT_EQ(DialogEventFromText("EXIT"), DialogEvent::Exit);
  EXPECT_EQ(DialogEventFromText(""), DialogEvent::Other);
}

TEST(SetupInf, LinesAndTheirFlags) {
  // The text is a std::string because two rows contain a zero byte, where a C string would end.
  // Their lengths are counted by hand: 8 for "[Files]" and its line break plus 9 for the next line
  // make 17, so a changed text needs a new count.
  struct Case { std::string text; bool good; unsigned badLine; };
  const Case cases[] = {
      {"[Files]\nA = a\n; comment\n\nB = ../lib/b, optional\nC = c, keep\n", true, 0},
      {"A = a\n", false, 1},                       // a file before any section
      {"[Files]\nA a\n", false, 2},                // no "="
      {"[Files]\nA = a, sometimes\n", false, 2},   // an unknown flag
      {"[Files]\n../A = a\n", false, 2},           // a target is one name in its folder
      {"[Files]\nA = /etc/passwd\n", false, 2},    // a source stays below the source directory
      {"[Files\n", false, 1},
      // The copy takes names up to a zero byte: a zero would hide the rest from the checks.
      {std::string("[Files]\n..\0x = a\n", 17), false, 2},
      {std::string("[Files]\nA = a\0/etc/passwd\n", 26), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<InfSection> sections;
    unsigned badLine = 0;
    EXPECT_EQ(ParseInfText(c.text, &sections, &badLine) == 0, c.good);
    // Lines count from 1, and the number is compared only after a failure.
    if (!c.good) {
      EXPECT_EQ(badLine, c.badLine);
    }
  }
  std::vector<InfSection> sections;
  unsigned badLine = 0;
  // The first row is parsed again into a fresh vector to look at its entries. The comment and the
  // blank line produce none, so B has index 1 and C index 2, and the flag after the comma is not
  // part of the source.
  ASSERT_EQ(ParseInfText(cases[0].text, &sections, &badLine), 0u);
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].files.size(), 3u);
  EXPECT_EQ(sections[0].files[1].source, "../lib/b");
  EXPECT_TRUE(sections[0].files[1].optional);
  EXPECT_TRUE(sections[0].files[2].keep);
}

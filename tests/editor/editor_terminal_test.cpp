// The editor on a real 80x24 terminal (tmux): an administrator selects a file in WINFILE,
// adds an Allow-user rule for a realm user with the keyboard, saves with the flush box
// ticked, and the running server then asks for credentials and accepts the user's.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "tests/editor/editor_session.h"

namespace {

// The 1-based row and column of the first place the screen shows `part`.
std::pair<int, int> Where(const std::string& screen, const std::string& part) {
  std::istringstream in(screen);
  std::string line;
  for (int row = 1; std::getline(in, line); ++row) {
    size_t at = line.find(part);
    if (at == std::string::npos) continue;
    int column = 1;   // columns count characters: the frame's lines are several bytes each
    for (size_t i = 0; i < at; ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    }
    return {row, column};
  }
  return {0, 0};
}

TEST(EditorTerminal, AnAdministratorProtectsAFileAndTheServerEnforcesIt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  EditorRoot root;
  ASSERT_TRUE(root.StartServer());
  ASSERT_EQ(root.Get("/index.htm"), 200);
  TerminalSession terminal("WENDRAKE_ROOT=" + root.Path() + " " + root.Program("winfile") + " 'C:\\site'");
  ASSERT_TRUE(terminal.WaitFor("File Manager - C:\\site")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("Wendrake")) << terminal.Screen();
  // The toolbar names each command whole.
  EXPECT_NE(terminal.Screen().find("[ Test ][ Edit ][ View ][ Remove ][ Find ][ Flush ][ Configure ]"), std::string::npos)
      << terminal.Screen();
  std::pair<int, int> file = Where(terminal.Screen(), "index.htm");
  ASSERT_GT(file.first, 0) << terminal.Screen();
  terminal.Click(file.second, file.first);
  ASSERT_TRUE(terminal.WaitFor("Selected 1 of 3 file(s)")) << terminal.Screen();
  terminal.Keys({"M-w"});
  ASSERT_TRUE(terminal.WaitFor("Edit Access Control...")) << terminal.Screen();
  terminal.Keys({"e"});
  ASSERT_TRUE(terminal.WaitFor("0 Access Control entries for file C:\\site\\index.htm")) << terminal.Screen();
  std::string dialog = terminal.Screen();
  for (const char* part : {"Current File Access Control:", "Type of Access:", "Allow-user", "Remote IP Address:",
                           "Enable Browsing", "Flush ACL Cache", "Multiple Object Editing", "Context Help"}) {
    EXPECT_NE(dialog.find(part), std::string::npos) << part << "\n" << dialog;
  }
  // Context help shows its mode on the frames until it is ended again.
  terminal.Keys({"M-h"});
  ASSERT_TRUE(terminal.WaitFor("Help mode")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("[ End Help ]"), std::string::npos) << terminal.Screen();
  terminal.Keys({"M-h"});
  ASSERT_TRUE(terminal.WaitForGone("Help mode")) << terminal.Screen();
  // From the type of access to the method and on to the name.
  terminal.Keys({"Tab", "Tab"});
  terminal.Keys({"demo"});
  terminal.Keys({"M-a"});
  ASSERT_TRUE(terminal.WaitFor("Allow-user:")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("1 Access Control entry for file")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("demo, *"), std::string::npos) << terminal.Screen();
  terminal.Keys({"M-f"});
  ASSERT_TRUE(terminal.WaitFor("[x] Flush ACL Cache")) << terminal.Screen();
  terminal.Keys({"M-o"});
  ASSERT_TRUE(terminal.WaitForGone("Access Control entry for file")) << terminal.Screen();
  EXPECT_EQ(ReadWholeFile(root.Site("$KORAX$.ACL/index.htm")), "Allow-user:\t*, demo, *\r\n");
  EXPECT_EQ(root.Get("/index.htm"), 401);
  EXPECT_EQ(root.Get("/index.htm", std::string(kDemoUser) + ":" + kDemoPassword), 200);
  terminal.Keys({"F10"});
  ASSERT_TRUE(terminal.WaitFor("Exit")) << terminal.Screen();
  terminal.Keys({"x"});
  ASSERT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0")) << terminal.Screen();
}

}  // namespace

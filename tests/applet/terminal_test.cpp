// A person's session in a real 80x24 terminal (tmux): CONTROL Wendrake opened, the port
// changed, OK, the restart accepted, and the server answering curl on the new port.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/applet/applet_session.h"

namespace {

std::string Curl(uint16_t port) {
  std::string output;
  std::string line = "curl -s -m 5 http://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
  }
  return output;
}

TEST(AppletTerminal, ChangingThePortAndRestartingServesOnTheNewPort) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  AppletRoot root;
  ASSERT_TRUE(root.StartService()) << root.ServiceState();
  ASSERT_TRUE(Holds(Curl(root.port), "applet home"));
  uint16_t newPort = FindFreeLoopbackPort();
  ASSERT_NE(newPort, 0);

  TerminalSession terminal(root.Program("control") + " Wendrake", 80, 24, {"WENDRAKE_ROOT=" + root.Path()});
  ASSERT_TRUE(terminal.started);
  ASSERT_TRUE(terminal.WaitFor("Service running")) << terminal.Screen();
  std::string screen = terminal.Screen();
  EXPECT_TRUE(Holds(screen, "Wendrake Server version 1.0")) << screen;
  EXPECT_TRUE(Holds(screen, "Data Directory:")) << screen;
  // A label as wide as its cells shows whole, "&" and all.
  EXPECT_TRUE(Holds(screen, "Log File Directory:")) << screen;
  EXPECT_TRUE(Holds(screen, "Flush ACL Cache")) << screen;
  EXPECT_TRUE(Holds(screen, "Virtual Paths...")) << screen;

  // Alt+O is the port field's label: the focus goes to the field, which is typed anew.
  terminal.Keys({"M-o"});
  terminal.Keys({"C-u"});
  for (int i = 0; i < 6; ++i) terminal.Keys({"BSpace"});
  terminal.Keys({std::to_string(newPort), "Enter"});
  ASSERT_TRUE(terminal.WaitFor("Do you want to stop and restart")) << terminal.Screen();
  terminal.Keys({"Enter"});
  ASSERT_TRUE(terminal.WaitFor("has been restarted with the new", 20000)) << terminal.Screen();
  terminal.Keys({"Enter"});
  EXPECT_TRUE(terminal.WaitFor("PROGRAM-ENDED 0")) << terminal.Screen();

  EXPECT_EQ(root.Value("PortNo"), std::to_string(newPort));
  EXPECT_TRUE(Holds(Curl(newPort), "applet home"));
  EXPECT_FALSE(Holds(Curl(root.port), "applet home"));
}

}  // namespace

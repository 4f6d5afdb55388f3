// The FTP gateway end to end: korax in front of vsftpd (anonymous, active mode) with curl
// as the client, and in front of an FTP server of the test's own that answers SYST with
// "Windows_NT" and refuses where the test says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/proxy_fixture.h"

namespace {

std::string FtpUrl(uint16_t serverPort, const std::string& path) {
  return "ftp://127.0.0.1:" + std::to_string(serverPort) + path;
}

// The body of curl's output (the status code on the last line removed) and that code.
std::string CurlBody(const ProgramRun& run) { return run.output.substr(0, run.output.rfind('\n')); }
std::string CurlCode(const ProgramRun& run) { return run.output.substr(run.output.rfind('\n') + 1); }

// Connects to the data port a PORT argument names, from `from` (a loopback address).
int ConnectToPort(const std::string& argument, const char* from = "127.0.0.1") {
  int parts[6] = {};
  if (std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5]) != 6) {
    return -1;
  }
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  // The source port stays 0, so the system picks a free one; only the address is fixed. That lets
  // a test make the data connection come from a different loopback address than the control
  // connection.
  bind(socket, reinterpret_cast<sockaddr*>(&source), sizeof source);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(parts[4] * 256 + parts[5]));
  address.sin_addr.s_addr = htonl(static_cast<uint32_t>(parts[0] << 24 | parts[1] << 16 |
                                                        parts[2] << 8 | parts[3]));
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

// A small FTP server: files and directories by name, replies overridden per command, and
// every command received kept in order.
struct FixtureFtp {
  std::map<std::string, std::string> files;     // name in the login directory -> content
  std::map<std::string, std::string> replies;   // command -> reply line that refuses it
  std::vector<std::string> directories;         // names CWD accepts
  bool neverConnect = false;                    // promise the data connection, never make it
  const char* dataFrom = "127.0.0.1";           // the address the data connections come from
  // Guards commands, which Serve appends to while the test thread reads them.
  std::mutex lock;
  std::vector<std::string> commands;
  // Declared last because its handler uses the other members through this: they are constructed
  // before the server and destroyed after it.
  ScriptedServer server{[this](int socket, const std::string&) { Serve(socket); }, false};

  // Returns a copy, so a caller can index it while the session goes on adding commands.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> hold(lock);
    return commands;
  }

  void Serve(int socket) {
    // A reply line with a hyphen after the code opens a multi-line reply, which ends at the line
    // with the same code and a space. The gateway has to read both lines before it logs in.
    SendBytes(socket, "220-Fixture FTP\r\n220 ready\r\n");
    // Remembers the latest PORT argument, because the data connection is opened only at a later
    // RETR or NLST.
    std::string port;
    std::string line;
    while (ReceiveLine(socket, &line)) {
      {
        // The command is recorded before its reply goes out, and the inner scope frees the lock
        // before anything is sent.
        std::lock_guard<std::mutex> hold(lock);
        commands.push_back(line);
      }
      const std::string verb = line.substr(0, line.find(' '));
      // "RETR a.txt" splits into RETR and a.txt; a command without a space, such as QUIT, has an
      // empty argument.
      const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      // Overrides come before the normal handling, so a test can refuse any command, even one that
      // would succeed. The session then continues and still records what the gateway sends next.
      if (replies.count(verb) != 0) {
        SendBytes(socket, replies[verb] + "\r\n");
        continue;
      }
      if (verb == "USER") SendBytes(socket, "331 password please\r\n");
      else if (verb == "PASS") SendBytes(socket, "230 in\r\n");
      else if (verb == "SYST") SendBytes(socket, "215 Windows_NT version 3.51\r\n");
      else if (verb == "TYPE") SendBytes(socket, "200 type set\r\n");
      else if (verb == "PORT") {
        port = argument;
        SendBytes(socket, "200 port ok\r\n");
      } else if (verb == "CWD") {
        // Only names in directories are accepted. A file name gets 550, which is how the gateway
        // can tell a file from a directory.
        bool known = false;
        for (const std::string& name : directories) known = known || name == argument;
        SendBytes(socket, known ? "250 ok\r\n" : "550 no such directory\r\n");
      } else if (verb == "RETR" || verb == "NLST") {
        std::string data;
        if (verb == "NLST") {
          // The two dot entries come first, as some servers send them; the listing test expects
          // the gateway to leave them out. The map yields the file names sorted, which keeps the
          // expected page stable.
          data = ".\r\n..\r\n";
          for (const auto& [name, content] : files) data += name + "\r\n";
          for (const std::string& name : directories) data += name + "\r\n";
        } else if (files.count(argument) != 0) {
          data = files[argument];
        } else {
          SendBytes(socket, "550 no such file\r\n");
          // Refused before any 150, so no data connection is opened for a name that is not there.
          continue;
        }
        SendBytes(socket, "150 opening\r\n");
        // The control connection stays open and silent after the 150, so the gateway can only wait
        // for a data connection until its own time-out.
        if (neverConnect) continue;
        const int dataSocket = ConnectToPort(port, dataFrom);
        SendBytes(dataSocket, data);
        // Closing the data connection marks the end of the data, so it comes before the 226 that
        // reports the transfer complete.
        close(dataSocket);
        SendBytes(socket, "226 done\r\n");
      } else if (verb == "QUIT") {
        SendBytes(socket, "221 bye\r\n");
        return;
      } else {
        SendBytes(socket, "502 not here\r\n");
      }
    }
  }
};

}  // namespace

TEST_F(ProxyTest, CurlFetchesFilesAndListingsFromVsftpd) {
  const std::string ftpRoot = root.Below("ftp");
  ASSERT_TRUE(WriteWholeFile(ftpRoot + "/pub/readme.txt", "read me first\n"));
  ASSERT_TRUE(WriteWholeFile(ftpRoot + "/pub/read.me", "also text\n"));
  // The explicit length of 7 keeps the zero byte and what follows it; built from the literal
  // alone, the string would stop after 4 bytes.
  ASSERT_TRUE(WriteWholeFile(ftpRoot + "/pub/tool.zip", std::string("PK\x03\x04\0\x01\x02", 7)));
  ASSERT_TRUE(WriteWholeFile(ftpRoot + "/pub/docs/a.txt", "a\n"));
  // At 119 characters the name is long enough to show whether the listing shortens names; the link
  // and its text must both carry it whole.
  const std::string longName = "a-file-name-of-" + std::string(100, 'n') + ".txt";
  ASSERT_TRUE(WriteWholeFile(ftpRoot + "/pub/" + longName, "long\n"));
  ASSERT_EQ(symlink("docs", (ftpRoot + "/pub/bin").c_str()), 0);
  // vsftpd refuses an anonymous login whose root directory is writable. The permission goes last
  // because the tree is created below this directory first.
  ASSERT_EQ(chmod(ftpRoot.c_str(), 0555), 0);
  VsftpdPeer ftp;
  ASSERT_TRUE(ftp.Start(root.Below("vsftpd"), ftpRoot));
  StartService();

  const ProgramRun top = CurlThroughProxy(port, FtpUrl(ftp.port, "/"), "-i");
  EXPECT_NE(top.output.find("Content-type: text/html"), std::string::npos) << top.output;
  EXPECT_NE(top.output.find("<TITLE>Directory of /</TITLE>"), std::string::npos) << top.output;
  // The root has no parent, so the link that /pub/ shows must be missing here.
  EXPECT_EQ(top.output.find("Up to"), std::string::npos);
  EXPECT_NE(top.output.find("/icons/folder.gif\"> <A HREF=\"pub/\">pub/</A>"), std::string::npos)
      << top.output;

  const ProgramRun pub = CurlThroughProxy(port, FtpUrl(ftp.port, "/pub/"));
  EXPECT_NE(pub.output.find("<P>Up to <A HREF=\"/\">parent directory</A>"), std::string::npos)
      << pub.output;
  // A symbolic link is listed without a trailing slash, even though this one points to a
  // directory.
  EXPECT_NE(pub.output.find("<A HREF=\"bin\">bin</A> (Symbolic link)"), std::string::npos)
      << pub.output;
  EXPECT_NE(pub.output.find("<A HREF=\"docs/\">docs/</A>"), std::string::npos);
  EXPECT_NE(pub.output.find("<A HREF=\"readme.txt\">readme.txt</A>"), std::string::npos);
  EXPECT_NE(pub.output.find("<A HREF=\"" + longName + "\">" + longName + "</A>\r\n"),
            std::string::npos)
      << pub.output;

  // The listing's links are relative. Seen from /pub, readme.txt would resolve to /readme.txt, so
  // the client is sent to /pub/ first.
  const ProgramRun redirect = CurlThroughProxy(port, FtpUrl(ftp.port, "/pub"), "-i");
  EXPECT_EQ(CurlCode(redirect), "302");
  EXPECT_NE(redirect.output.find("Location: " + FtpUrl(ftp.port, "/pub/")), std::string::npos)
      << redirect.output;

  // A null type marks a row where only the status code is checked. The body is a std::string so
  // that the zero byte in tool.zip takes part in the comparison.
  struct Case {
    const char* name;
    std::string path;
    std::string arguments;
    std::string code;
    std::string body;
    const char* type;
  } cases[] = {
      {"text file", "/pub/readme.txt", "", "200", "read me first\n", "text/plain"},
      {"READ.ME", "/pub/read.me", "", "200", "also text\n", "text/plain"},
      {"binary file", "/pub/tool.zip", "", "200", std::string("PK\x03\x04\0\x01\x02", 7),
       "application/octet-string"},
      {"binary file refused by Accept", "/pub/tool.zip", "-H 'Accept: text/html'", "400", "", nullptr},
      {"missing file", "/pub/none.txt", "", "500", "", nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The option -D - puts the response headers on standard output ahead of the body. CurlBody
    // then removes the status code at the end and ResponseBody the headers at the start.
    const ProgramRun run = CurlThroughProxy(port, FtpUrl(ftp.port, test.path), test.arguments + " -D -");
    EXPECT_EQ(CurlCode(run), test.code) << run.output;
    if (test.type != nullptr) {
      EXPECT_NE(run.output.find(std::string("Content-type: ") + test.type), std::string::npos);
      EXPECT_EQ(ResponseBody(CurlBody(run)), test.body);
    }
  }
}

TEST_F(ProxyTest, FtpCommandsFollowTheUrl) {
  FixtureFtp ftp;
  ftp.files = {{"readme.txt", "text"}, {"tool.zip", "zip"}};
  ftp.directories = {"pub", "sub"};
  StartService();
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> commands;   // after the login
  } cases[] = {
      {"text file in a directory", "/pub/readme.txt",
       {"CWD pub", "CWD readme.txt", "PORT *", "RETR readme.txt", "QUIT"}},
      {"binary file", "/tool.zip", {"CWD tool.zip", "TYPE I", "PORT *", "RETR tool.zip", "QUIT"}},
      {"directory without its slash", "/sub", {"CWD sub", "QUIT"}},
      {"plain listing", "/", {"SYST", "PORT *", "NLST", "QUIT"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The fixture serves all rows and its command list keeps growing, so each row starts at an
    // offset. The first row adds 2 login commands and 5 of its own, which puts the second row's
    // USER at index 7.
    const size_t before = ftp.Commands().size();
    (void)ProxyGet(FtpUrl(ftp.server.port, test.path));
    // The answer can reach the client before the fixture has read the gateway's QUIT.
    const size_t expected = before + 2 + test.commands.size();
    std::vector<std::string> all = ftp.Commands();
    // Polls for at most 100 * 50 ms, or 5 seconds.
    for (int i = 0; i < 100 && all.size() < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      all = ftp.Commands();
    }
    // Stops here if commands are missing, since the checks below index up to expected - 1.
    ASSERT_GE(all.size(), expected);
    EXPECT_EQ(all[before], "USER anonymous");
    EXPECT_EQ(all[before + 1], "PASS -anon@local");
    for (size_t i = 0; i < test.commands.size(); ++i) {
      // Inside this loop, expected is the text of a command and hides the count of the same name.
      const std::string& expected = test.commands[i];
      const std::string& got = all[before + 2 + i];
      if (expected == "PORT *") {
        // The last two numbers depend on the port the gateway listens on, so only the address part
        // is compared.
        EXPECT_EQ(got.rfind("PORT 127,0,0,1,", 0), 0u) << got;
      } else {
        EXPECT_EQ(got, expected);
      }
    }
  }
}

TEST_F(ProxyTest, PlainListingLinksEveryName) {
  FixtureFtp ftp;
  // The second name needs two different escapes: %3C and %3E in the link, &lt; and &gt; in the
  // visible text.
  ftp.files = {{"a.txt", "a"}, {"b<c>.txt", "b"}};
  ftp.directories = {"sub"};
  StartService();
  const std::string answer = ProxyGet(FtpUrl(ftp.server.port, "/"));
  const std::string body = ResponseBody(answer);
  EXPECT_EQ(body,
            "<HTML>\r\n<HEAD>\r\n<TITLE>Directory of /</TITLE>\r\n</HEAD><BODY>\r\n"
            "<H1>Directory of /</H1>\r\n<P><PRE>\r\n"
            "<A HREF=\"a.txt\">a.txt</A>\r\n"
            "<A HREF=\"b%3Cc%3E.txt\">b&lt;c&gt;.txt</A>\r\n"
            "<A HREF=\"sub\">sub</A>\r\n"
            "</PRE>\r\n</BODY>\r\n</HTML>\r\n");
  // NLST gives bare names, so the page links sub without a slash; following that link must lead to
  // the redirect.
  EXPECT_EQ(StatusLine(ProxyGet(FtpUrl(ftp.server.port, "/sub"))), "HTTP/1.0 302 Found");
}

TEST_F(ProxyTest, FtpRefusalsAnswer500WithTheServersReply) {
  // The CWD row needs a directory in its path. A refused CWD on the last name alone is normal for
  // a file, as the PORT and RETR rows show by getting past it with /a.txt.
  struct Case {
    const char* name;
    std::string command;
    std::string reply;
    std::string path;
    std::string statusLine;
  } cases[] = {
      {"login refused", "PASS", "530 Login incorrect.", "/a.txt",
       "HTTP/1.0 500 Unexpected response from FTP server"},
      {"directory refused", "CWD", "550 Permission denied.", "/pub/a.txt",
       "HTTP/1.0 500 Unexpected response from FTP server"},
      {"PORT refused", "PORT", "500 Illegal PORT command.", "/a.txt",
       "HTTP/1.0 500 Unexpected response from FTP server"},
      {"RETR refused", "RETR", "550 Failed to open file.", "/a.txt",
       "HTTP/1.0 500 Unexpected response from FTP server"},
  };
  StartService();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new fixture for each row keeps one row's refusal out of the next, while the service
    // started above is shared.
    FixtureFtp ftp;
    ftp.files = {{"a.txt", "a"}};
    ftp.replies[test.command] = test.reply;
    const std::string answer = ProxyGet(FtpUrl(ftp.server.port, test.path));
    EXPECT_EQ(StatusLine(answer), test.statusLine);
    EXPECT_NE(answer.find(test.reply), std::string::npos) << answer;
  }
  // Decoded, %0D%0A would end the command line and turn QUIT into a command of its own. The 400,
  // rather than a connection error for port 1, shows that the URL is rejected first.
  EXPECT_EQ(StatusLine(ProxyGet("ftp://127.0.0.1:1/a%0D%0AQUIT")),
            "HTTP/1.0 400 The requested URL is invalid");
}

TEST_F(ProxyTest, FtpFilesAreCachedAndListingsAreNot) {
  EnableCache();
  FixtureFtp ftp;
  ftp.files = {{"a.txt", "cached text"}};
  StartService();
  const std::string url = FtpUrl(ftp.server.port, "/a.txt");
  const std::string first = ProxyGet(url);
  EXPECT_EQ(ResponseBody(first), "cached text");
  // The whole answer must be the same, headers included, with no second connection to the server.
  EXPECT_EQ(ProxyGet(url), first);
  EXPECT_EQ(ftp.server.Connections(), 1u);
  (void)ProxyGet(FtpUrl(ftp.server.port, "/"));
  (void)ProxyGet(FtpUrl(ftp.server.port, "/"));
  // One connection for the file and one for each of the two listings; a cached listing would have
  // left the count at 2.
  EXPECT_EQ(ftp.server.Connections(), 3u);
  EXPECT_EQ(CacheEntries().size(), 1u);
}

TEST_F(ProxyTest, FtpDataConnectionThatNeverComesIsGivenUp) {
  ASSERT_EQ(SaveSettingNumber(kValueProxyDataConnectionTimeout, 2), 0u);
  FixtureFtp ftp;
  ftp.files = {{"a.txt", "a"}};
  ftp.neverConnect = true;
  StartService();
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = ExchangeRaw(port, "GET " + FtpUrl(ftp.server.port, "/a.txt") +
                                                   " HTTP/1.0\r\n\r\n", 20000);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(StatusLine(answer), "HTTP/1.0 500 Cannot establish FTP data connection");
  // The lower bound sits just under the 2-second setting to allow for timer rounding. It shows
  // that the gateway really waited and did not fail at once.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LE(waited, std::chrono::seconds(8));
}

TEST_F(ProxyTest, DataFromAnotherHostIsNotTaken) {
  FixtureFtp ftp;
  ftp.files = {{"a.txt", "injected by another host"}};
  // 127.0.0.2 is loopback too, but not the address of the control connection's server.
  ftp.dataFrom = "127.0.0.2";
  ASSERT_EQ(SaveSettingNumber(kValueProxyDataConnectionTimeout, 2), 0u);
  StartService();
  const std::string answer = ExchangeRaw(port, "GET " + FtpUrl(ftp.server.port, "/a.txt") +
                                                   " HTTP/1.0\r\n\r\n", 60000);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.0 500 Cannot establish FTP data connection");
  EXPECT_EQ(answer.find("injected"), std::string::npos);
}

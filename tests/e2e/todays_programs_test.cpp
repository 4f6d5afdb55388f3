// Today's CGI programs, unchanged, behind the running server with ProgramVariables and
// ProgramTypes set as the README shows: gitweb and cgit over a small repository made here,
// a PHP page through php-cgi, and awstats reading the server's own transaction log. Each
// program is configured from this test's temporary folder; where a program reads its
// configuration's place only from a variable the server does not pass, a two-line wrapper
// of the listed type sets it and runs the program. Every page is fetched with curl.
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

constexpr const char* kParametersKey =
    "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters'";
constexpr const char* kGitweb = "/usr/share/gitweb/gitweb.cgi";
constexpr const char* kGitwebStatic = "/usr/share/gitweb/static";
constexpr const char* kCgit = "/usr/lib/cgit/cgit.cgi";
constexpr const char* kCgitStatic = "/usr/share/cgit";
constexpr const char* kPhpCgi = "/usr/bin/php-cgi";
constexpr const char* kAwstats = "/usr/lib/cgi-bin/awstats.pl";
constexpr const char* kAwstatsIcons = "/usr/share/awstats/icon";
constexpr const char* kCommitSubject = "Add the greeting program";
// The gitweb crawl stops after this many pages: every kind of page is reached well before.
constexpr size_t kCrawlPageLimit = 60;

struct Page {
  int code = 0;
  std::string body;
};

bool Installed(const char* path) { return access(path, X_OK) == 0 || access(path, R_OK) == 0; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class TodaysProgramsTest : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    const ProgramRun types = Ntctl(std::string("reg set ") + kParametersKey +
                                   " ProgramTypes REG_MULTI_SZ 'CGI=' 'PHP=/usr/bin/php-cgi'"
                                   " 'PL=/usr/bin/perl'");
    ASSERT_EQ(0, types.exitCode) << types.output;
    const ProgramRun variables =
        Ntctl(std::string("reg set ") + kParametersKey + " ProgramVariables REG_DWORD 1");
    ASSERT_EQ(0, variables.exitCode) << variables.output;
  }

  // curl as a browser would use it; the status code comes back apart from the body.
  Page Fetch(const std::string& path, const std::string& options = "") {
    const std::string output = CommandOutput("curl -s --max-time 30 " + options +
                                             " -w '\\n%{http_code}' " + Quoted(Url(path)));
    Page page;
    const size_t last = output.rfind('\n');
    if (last == std::string::npos) return page;
    page.code = std::atoi(output.c_str() + last + 1);
    page.body = output.substr(0, last);
    return page;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  // A bare repository with two commits, made with the system's git.
  void MakeRepository() {
    const std::string work = root.Below("work");
    ASSERT_TRUE(WriteWholeFile(work + "/README", "A small project for the gateway.\n"));
    ASSERT_TRUE(WriteWholeFile(work + "/src/hello.c",
                               "#include <stdio.h>\nint main(void) { puts(\"hello\"); }\n"));
    const std::string git = "git -C " + Quoted(work) +
                            " -c user.name=Tester -c user.email=tester@example.test ";
    const std::string commands =
        git + "init -q -b main && " + git + "add README && " + git +
        "commit -q -m 'Start the project' && " + git + "add src && " + git + "commit -q -m " +
        Quoted(kCommitSubject) + " && git clone -q --bare " + Quoted(work) + " " +
        Quoted(repository) + " && echo 'The project of the gateway tests' > " +
        Quoted(repository + "/description") + " && echo done";
    ASSERT_EQ("done\n", CommandOutput("(" + commands + ") 2>&1"));
  }

  // A script of the listed type CGI that sets one variable and runs the program.
  void WriteWrapper(const std::string& relative, const std::string& variable,
                    const std::string& value, const char* program) {
    ASSERT_TRUE(WriteExecutable(site + "/" + relative,
                                "#!/bin/sh\n" + variable + "=" + Quoted(value) + " exec " +
                                    program + "\n"));
  }

  void CopyFolder(const char* from, const std::string& to) {
    std::error_code error;
    std::filesystem::create_directories(to, error);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << from << ": " << error.message();
  }

  std::string repository = root.Below("git/project.git");
};

// Every link of gitweb's pages within the site answers 200, breadth first from the project
// list; the kinds of page the crawl must have passed through are checked by their action.
TEST_F(TodaysProgramsTest, GitwebShowsTheRepositoryAndEveryLinkWorks) {
  if (!Installed(kGitweb)) GTEST_SKIP() << kGitweb << " is not installed (Debian package gitweb)";
  MakeRepository();
  const std::string config = root.Below("gitweb_config.perl");
  ASSERT_TRUE(WriteWholeFile(config, "$projectroot = " + Quoted(root.Below("git")) + ";\n"
                                     "$git_temp = " + Quoted(root.Below("")) + ";\n"
                                     "$site_name = 'Wendrake git';\n"
                                     "@stylesheets = ('/gitweb/static/gitweb.css');\n"
                                     "$logo = '/gitweb/static/git-logo.png';\n"
                                     "$favicon = '/gitweb/static/git-favicon.png';\n"
                                     "$javascript = '/gitweb/static/gitweb.js';\n"));
  WriteWrapper("gitweb/gitweb.cgi", "GITWEB_CONFIG", config, kGitweb);
  CopyFolder(kGitwebStatic, site + "/gitweb/static");
  StartService();

  const std::regex link("href=\"([^\"]*)\"");
  const std::string origin = Url("");
  std::vector<std::string> queue = {"/gitweb/gitweb.cgi"};
  std::set<std::string> seen(queue.begin(), queue.end());
  std::set<std::string> actions;
  for (size_t next = 0; next < queue.size() && next < kCrawlPageLimit; ++next) {
    const std::string& path = queue[next];
    SCOPED_TRACE(path);
    const Page page = Fetch(path);
    ASSERT_EQ(200, page.code) << page.body.substr(0, 2000);
    const std::smatch action = [&] {
      std::smatch found;
      std::regex_search(path, found, std::regex("[?;]a=([a-z_]+)"));
      return found;
    }();
    if (!action.empty()) actions.insert(action[1]);
    if (path == queue[0]) {
      EXPECT_NE(page.body.find("project.git"), std::string::npos);
      EXPECT_NE(page.body.find("The project of the gateway tests"), std::string::npos);
    }
    // Only the pages of gitweb's own HTML lead on; feeds, snapshots and static files end.
    if (page.body.find("<html") == std::string::npos) continue;
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), link);
         it != std::sregex_iterator(); ++it) {
      std::string target = std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&");
      if (target.rfind(origin, 0) == 0) target = target.substr(origin.size());
      if (target.rfind("/gitweb/", 0) != 0) continue;   // other sites, mail links
      if (seen.insert(target).second) queue.push_back(target);
    }
  }
  for (const char* kind : {"summary", "commit", "tree", "blob", "log", "shortlog"})
    EXPECT_EQ(1u, actions.count(kind)) << kind;
  // The commit page names its subject; the blob of the program shows its text.
  const Page commit = Fetch("/gitweb/gitweb.cgi?p=project.git;a=commit;h=HEAD");
  EXPECT_NE(commit.body.find(kCommitSubject), std::string::npos);
  const Page blob = Fetch("/gitweb/gitweb.cgi?p=project.git;a=blob;f=src/hello.c;hb=HEAD");
  EXPECT_NE(blob.body.find("puts(&quot;hello&quot;)"), std::string::npos) << blob.body;
}

// cgit takes the repository and the page from the extra path after its own name.
TEST_F(TodaysProgramsTest, CgitListsTheRepositoryAndItsLog) {
  if (!Installed(kCgit)) GTEST_SKIP() << kCgit << " is not installed (Debian package cgit)";
  MakeRepository();
  const std::string config = root.Below("cgitrc");
  ASSERT_TRUE(WriteWholeFile(config, "css=/cgit/static/cgit.css\n"
                                     "logo=/cgit/static/cgit.png\n"
                                     "virtual-root=/cgit/cgit.cgi/\n"
                                     "cache-size=0\n"
                                     "root-title=Wendrake repositories\n"
                                     "repo.url=project\n"
                                     "repo.path=" + repository + "\n"
                                     "repo.desc=The project of the gateway tests\n"));
  WriteWrapper("cgit/cgit.cgi", "CGIT_CONFIG", config, kCgit);
  CopyFolder(kCgitStatic, site + "/cgit/static");
  StartService();

  const Page list = Fetch("/cgit/cgit.cgi/");
  ASSERT_EQ(200, list.code) << list.body;
  EXPECT_NE(list.body.find("Wendrake repositories"), std::string::npos);
  EXPECT_NE(list.body.find("href='/cgit/cgit.cgi/project/'"), std::string::npos) << list.body;
  const Page log = Fetch("/cgit/cgit.cgi/project/log/");
  ASSERT_EQ(200, log.code) << log.body;
  EXPECT_NE(log.body.find(kCommitSubject), std::string::npos) << log.body;
  EXPECT_NE(log.body.find("Start the project"), std::string::npos);
  EXPECT_EQ(200, Fetch("/cgit/static/cgit.css").code);
  // A link of the log page, followed: the commit it names.
  const std::smatch commit = [&] {
    std::smatch found;
    std::regex_search(log.body, found, std::regex("href='(/cgit/cgit.cgi/project/commit/[^']*)'"));
    return found;
  }();
  ASSERT_FALSE(commit.empty()) << log.body;
  const Page shown = Fetch(std::regex_replace(commit[1].str(), std::regex("&amp;"), "&"));
  EXPECT_EQ(200, shown.code);
  EXPECT_NE(shown.body.find(kCommitSubject), std::string::npos);
}

// A form posted and echoed, a cookie set and read back, and redirects both kinds.
TEST_F(TodaysProgramsTest, PhpPagesTakeFormsCookiesAndRedirects) {
  if (!Installed(kPhpCgi)) GTEST_SKIP() << kPhpCgi << " is not installed (Debian package php-cgi)";
  ASSERT_TRUE(WriteWholeFile(site + "/php/form.php",
                             "<?php\n"
                             "if ($_SERVER['REQUEST_METHOD'] === 'POST') {\n"
                             "  foreach ($_POST as $name => $value)\n"
                             "    echo '<p>', htmlspecialchars($name), ' = ',\n"
                             "         htmlspecialchars($value), \"</p>\\n\";\n"
                             "} else {\n"
                             "  echo '<form method=\"post\" action=\"', $_SERVER['SCRIPT_NAME'],\n"
                             "       '\"><input name=\"name\"><input name=\"colour\"></form>';\n"
                             "}\n"));
  ASSERT_TRUE(WriteWholeFile(site + "/php/cookie.php",
                             "<?php\n"
                             "if (isset($_COOKIE['flavour'])) {\n"
                             "  echo 'cookie: ', htmlspecialchars($_COOKIE['flavour']);\n"
                             "} else {\n"
                             "  setcookie('flavour', 'oat and honey', 0, '/php/');\n"
                             "  echo 'cookie set';\n"
                             "}\n"));
  ASSERT_TRUE(WriteWholeFile(site + "/php/away.php",
                             "<?php header('Location: http://' . $_SERVER['HTTP_HOST'] .\n"
                             "             '/php/cookie.php');\n"));
  ASSERT_TRUE(WriteWholeFile(site + "/php/here.php", "<?php header('Location: /php/form.php');\n"));
  StartService();

  const Page form = Fetch("/php/form.php");
  ASSERT_EQ(200, form.code) << form.body;
  EXPECT_NE(form.body.find("action=\"/php/form.php\""), std::string::npos) << form.body;
  const Page posted = Fetch("/php/form.php", "--data-urlencode 'name=Ada Lovelace' "
                                             "--data-urlencode 'colour=<green & gold>'");
  EXPECT_EQ(200, posted.code);
  EXPECT_EQ("<p>name = Ada Lovelace</p>\n<p>colour = &lt;green &amp; gold&gt;</p>\n", posted.body);

  const std::string jar = root.Below("cookies.txt");
  const Page set = Fetch("/php/cookie.php", "-c " + Quoted(jar));
  EXPECT_EQ("cookie set", set.body);
  const Page read = Fetch("/php/cookie.php", "-b " + Quoted(jar));
  EXPECT_EQ("cookie: oat and honey", read.body);

  // An absolute Location goes to the client; a local one is served in place.
  const Page moved = Fetch("/php/away.php", "-o /dev/null -D -");
  EXPECT_EQ(302, moved.code);
  EXPECT_NE(moved.body.find("Location: " + Url("/php/cookie.php")), std::string::npos)
      << moved.body;
  EXPECT_EQ("cookie set", Fetch("/php/away.php", "-L").body);
  const Page here = Fetch("/php/here.php");
  EXPECT_EQ(200, here.code);
  EXPECT_NE(here.body.find("<form method=\"post\""), std::string::npos) << here.body;
  // The source of a script never leaves, whatever the query says to its interpreter.
  for (const char* url : {"/php/form.php?-s", "/php/form.php?-d+auto_prepend_file=/etc/passwd"}) {
    SCOPED_TRACE(url);
    const Page page = Fetch(url);
    EXPECT_EQ(std::string::npos, page.body.find("<?php"));
    EXPECT_EQ(std::string::npos, page.body.find("root:"));
  }
}

// awstats reads the day's transaction log in the common log format, and its report page
// comes through the server like any other program's.
TEST_F(TodaysProgramsTest, AwstatsReportsTheServersOwnLog) {
  if (!Installed(kAwstats)) GTEST_SKIP() << kAwstats << " is not installed (Debian package awstats)";
  // A copy beside its configuration: awstats looks for it in its own folder.
  std::error_code error;
  std::filesystem::create_directories(site + "/awstats", error);
  std::filesystem::copy_file(kAwstats, site + "/awstats/awstats.pl", error);
  ASSERT_FALSE(error) << error.message();
  CopyFolder(kAwstatsIcons, site + "/awstats/icon");
  const std::string data = root.Below("awstats-data");
  std::filesystem::create_directories(data, error);
  StartService();

  // Traffic of a few pages and one miss, then the log it leaves.
  for (const char* path : {"/", "/docs/readme.txt", "/", "/missing.htm", "/docs/readme.txt"})
    (void)Fetch(path, "-A 'Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0'");
  ASSERT_FALSE(WaitForLogLines(5).empty());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof name, "KX%y%m%d.LOG", &local);
  ASSERT_TRUE(WriteWholeFile(site + "/awstats/awstats.test.conf",
                             "LogFile=\"" + root.Below(std::string("drives/c/WINDOWS/") + name) +
                                 "\"\n"
                                 "LogType=W\nLogFormat=4\n"
                                 "SiteDomain=\"127.0.0.1\"\nHostAliases=\"localhost 127.0.0.1\"\n"
                                 "DNSLookup=0\nDirData=\"" + data + "\"\n"
                                 "DirCgi=\"/awstats\"\nDirIcons=\"/awstats/icon\"\n"
                                 "AllowToUpdateStatsFromBrowser=0\nUseFramesWhenCGI=0\n"));
  const std::string update = CommandOutput("perl " + Quoted(site + "/awstats/awstats.pl") +
                                           " -config=test -update 2>&1");
  EXPECT_NE(update.find("Found 5 new qualified records"), std::string::npos) << update;

  const Page report = Fetch("/awstats/awstats.pl?config=test");
  ASSERT_EQ(200, report.code) << report.body.substr(0, 2000);
  EXPECT_NE(report.body.find("Statistics for 127.0.0.1"), std::string::npos)
      << report.body.substr(0, 2000);
  EXPECT_NE(report.body.find("/docs/readme.txt"), std::string::npos) << report.body;
  EXPECT_NE(report.body.find("src=\"/awstats/icon/"), std::string::npos);
}

}  // namespace

// URL mapping: escapes both ways, refused path forms, the query and a program's extra
// path, virtual paths, the extension rule and servable attributes.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "server/core/url_mapping.h"

namespace {

// Checks the text functions that turn a request's URL into a file path and back, mostly with
// tables of input and expected output. Decoding, encoding and the extension rule are tested alone
// with small buffers and odd forms. The mapping tests then fill in settings with a virtual path
// and compare each part that MapUrlToPath splits off. The last test takes the opposite way, from a
// file path to the name that the client used.
TEST(UrlDecode, DecodesOnlyCompleteEscapes) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"a%20b", "a b"}, {"%2e%2E", ".."},    {"100%", "100%"}, {"%4", "%4"},
              {"%zz", "%zz"},   {"a+b", "a+b"},      {"%41%42", "AB"}, {"", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    char out[64];
    UrlDecode(row.in, out, sizeof out);
    EXPECT_STREQ(out, row.out);
    char inPlace[64];
    TextAssign(inPlace, row.in);
    // Source and target may be the same buffer: an escape shrinks from three characters to one, so
    // writing never overtakes reading.
    UrlDecode(inPlace, inPlace, sizeof inPlace);
    EXPECT_STREQ(inPlace, row.out);
  }
  // Four bytes hold three characters and the terminator, so longer input is cut and still
  // terminated.
  char small[4];
  UrlDecode("abcdef", small, sizeof small);
  EXPECT_STREQ(small, "abc");
}

TEST(UrlEncode, EscapesEverythingOutsideTheSafeSet) {
  struct Row {
    const char* in;
    bool backslashToSlash;
    // Escapes use upper-case hex digits, and a byte above 127 is encoded by its unsigned value, as
    // \xe9 becomes %E9. A backslash becomes %5C unless the flag turns it into a slash.
    const char* out;
  } rows[] = {
      {"AZaz09!$&'()*+,-./@_~", false, "AZaz09!$&'()*+,-./@_~"},
      {"a b\"#%:;<=>?[\\]^`{|}", false, "a%20b%22%23%25%3A%3B%3C%3D%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      {"docs\\sub dir", true, "docs/sub%20dir"},
      {"\x01\xe9", false, "%01%E9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    char out[128];
    UrlEncode(row.in, out, sizeof out, row.backslashToSlash);
    EXPECT_STREQ(out, row.out);
  }
  char small[6];
  UrlEncode("ab cd", small, sizeof small, false);   // "ab%20" would need 5 + 1
  EXPECT_STREQ(small, "ab%20");
  // After "ab" the escape needs three more bytes and the terminator, 6 in all. It is left out
  // whole rather than split, and encoding stops there, although "c" alone would still fit.
  char smaller[5];
  UrlEncode("ab cd", smaller, sizeof smaller, false);
  EXPECT_STREQ(smaller, "ab");
}

TEST(FileExtension, TakesTheLastComponentsLastDot) {
  struct Row {
    const char* path;
    // A dot that opens the whole path starts no extension, but one right after a backslash does:
    // ".htm" gives nothing and "dir\.htaccess" gives "htaccess". Dots in folder names do not
    // count. Without an extension the result is an empty string, not null.
    const char* extension;
  } rows[] = {{"docs\\page.htm", "htm"}, {"a.b\\c", ""},        {"x.tar.gz", "gz"},
              {".htm", ""},              {"dir\\.htaccess", "htaccess"},
              {"noext", ""},             {"a.", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_STREQ(FileExtension(row.path), row.extension);
  }
}

TEST(IsServable, RefusesHiddenSystemTemporaryAndInvalid) {
  EXPECT_TRUE(IsServable(kFileAttributeNormal));
  EXPECT_TRUE(IsServable(kFileAttributeDirectory | kFileAttributeReadOnly));
  EXPECT_FALSE(IsServable(kFileAttributeHidden));
  EXPECT_FALSE(IsServable(kFileAttributeSystem));
  // One refused attribute is enough, whatever other attributes are set with it.
  EXPECT_FALSE(IsServable(kFileAttributeTemporary | kFileAttributeArchive));
  EXPECT_FALSE(IsServable(kInvalidFileAttributes));
}

struct MapCase {
  const char* url;
  // For a refused URL the remaining fields are not compared, so their values in those rows have no
  // meaning.
  bool accepted;
  const char* filePath;
  const char* extraPath;
  const char* query;
  // Tells an empty query from none: "/doc.htm?" has one and "/doc.htm" does not, though the query
  // text is empty for both.
  bool hasQuery;
  const char* virtualName;
};

TEST(MapUrlToPath, MapsAndRefusesAsDocumented) {
  static ServerSettings settings{};
  SetDefaultServerSettings(&settings);
  settings.virtualPathsPresent = true;
  TextAssign(settings.virtualPaths[0].name, "~pub");
  TextAssign(settings.virtualPaths[0].directory, "D:\\public");
  // Leading slashes are dropped, so "///" is the root, while a doubled slash further in is
  // refused. The forbidden forms are also found when escaped, as "/%2E%2E/x" shows. The query
  // starts at the first question mark and keeps later ones. What follows a .exe or .bat name
  // becomes the extra path, decoded but with its forward slashes kept. Virtual names match in any
  // case and are reported as the client wrote them.
  const MapCase cases[] = {
      {"/", true, "", "", "", false, ""},
      {"///", true, "", "", "", false, ""},
      {"/docs/page.htm", true, "docs\\page.htm", "", "", false, ""},
      {"/a%20b.htm", true, "a b.htm", "", "", false, ""},
      {"/doc.htm?", true, "doc.htm", "", "", true, ""},
      {"/doc.htm?a=b?c", true, "doc.htm", "", "a=b?c", true, ""},
      {"/cgi/prog.exe/extra/path?a=b", true, "cgi\\prog.exe", "/extra/path", "a=b", true, ""},
      {"/cgi/prog.EXE/x%20y", true, "cgi\\prog.EXE", "/x y", "", false, ""},
      {"/run.bat/p", true, "run.bat", "/p", "", false, ""},
      {"/cgi/prog.exe", true, "cgi\\prog.exe", "", "", false, ""},
      {"/~pub/readme.txt", true, "D:\\public\\readme.txt", "", "", false, "~pub"},
      {"/~PUB", true, "D:\\public", "", "", false, "~PUB"},
      {"/~other/readme.txt", true, "~other\\readme.txt", "", "", false, ""},
      {"/a/../b", false, "", "", "", false, ""},
      {"/%2E%2E/x", false, "", "", "", false, ""},
      {"/c:/x", false, "", "", "", false, ""},
      {"/x//y", false, "", "", "", false, ""},
      {"/x\\\\y", false, "", "", "", false, ""},
      {"/\\x", false, "", "", "", false, ""},
      {"/$korax$/a.acl", false, "", "", "", false, ""},
      {"/d/$KoRaX$.GAC", false, "", "", "", false, ""},
      {"/d/%24KORAX%24", false, "", "", "", false, ""},
      {"", false, "", "", "", false, ""},
  };
  for (const MapCase& row : cases) {
    SCOPED_TRACE(row.url);
    // The mapping gets a writable copy, not the string literal from the table.
    char url[256];
    TextAssign(url, row.url);
    MappedUrl mapped;
    ASSERT_EQ(MapUrlToPath(settings, url, mapped), row.accepted);
    if (!row.accepted) continue;
    EXPECT_STREQ(mapped.filePath, row.filePath);
    EXPECT_STREQ(mapped.extraPath, row.extraPath);
    EXPECT_STREQ(mapped.query, row.query);
    EXPECT_EQ(mapped.hasQuery, row.hasQuery);
    EXPECT_STREQ(mapped.virtualPathName, row.virtualName);
  }
  MappedUrl mapped;
  EXPECT_FALSE(MapUrlToPath(settings, nullptr, mapped));

  // Without the virtual path map, "~" names a folder below the data directory.
  settings.virtualPathsPresent = false;
  char url[] = "/~pub/readme.txt";
  ASSERT_TRUE(MapUrlToPath(settings, url, mapped));
  EXPECT_STREQ(mapped.filePath, "~pub\\readme.txt");
  FreeRealmDatabase(&settings.realm);
}

TEST(MapUrlToPath, CutsTheFilePathAt260Characters) {
  static ServerSettings settings{};
  SetDefaultServerSettings(&settings);
  std::string long_url = "/" + std::string(400, 'p');
  MappedUrl mapped;
  ASSERT_TRUE(MapUrlToPath(settings, long_url.data(), mapped));
  // The leading slash is dropped and 260 of the 400 characters are kept. The long URL is still
  // accepted, so the caller sees a shortened path and no failure.
  EXPECT_EQ(std::string(mapped.filePath), std::string(260, 'p'));
  FreeRealmDatabase(&settings.realm);
}

TEST(MapPathToUrlPath, PutsTheVirtualNameBackInFront) {
  static ServerSettings settings{};
  SetDefaultServerSettings(&settings);
  TextAssign(settings.virtualPaths[0].name, "~pub");
  TextAssign(settings.virtualPaths[0].directory, "D:\\public");
  Connection* connection = AllocateConnection();
  char result[kUrlPathCapacity];
  MapPathToUrlPath(settings, connection, "D:\\public\\sub\\", result, sizeof result);
  EXPECT_STREQ(result, "D:\\public\\sub\\");   // no virtual path in this request
  // The name stored in the connection switches the replacement on. It is matched to the configured
  // "~pub" in any case, and the path's "D:\public" part then gives way to it.
  TextAssign(connection->virtualPathName, "~PUB");
  MapPathToUrlPath(settings, connection, "D:\\public\\sub\\", result, sizeof result);
  EXPECT_STREQ(result, "~PUB\\sub\\");   // the name as the client wrote it
  MapPathToUrlPath(settings, connection, "D:\\public", result, sizeof result);
  // A path that is exactly the directory gets a backslash added after the name.
  EXPECT_STREQ(result, "~PUB\\");
  MapPathToUrlPath(settings, connection, "docs\\", result, sizeof result);
  // A path outside the virtual directory comes back unchanged, even though the request has a
  // virtual name.
  EXPECT_STREQ(result, "docs\\");
  FreeConnection(connection);
  FreeRealmDatabase(&settings.realm);
}

}  // namespace

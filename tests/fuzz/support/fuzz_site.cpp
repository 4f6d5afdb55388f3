// The fuzz targets' site and collected connection.
#include "tests/fuzz/support/fuzz_site.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/realm.h"
#include "common/settings.h"
#include "platform/text/text.h"
#include "server/core/access_cache.h"
#include "server/core/server_origin.h"
#include "server/core/server_state.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

// A relative path with a slash gets its subfolder made first: "docs/readme.txt" under
// drives/c/data creates drives/c/data/docs, while "default.htm" needs only the folder itself.
void WriteSiteFile(const std::string& folder, const std::string& relative,
                   const std::string& contents) {
  size_t slash = relative.rfind('/');
  FuzzFolder(slash == std::string::npos ? folder : folder + "/" + relative.substr(0, slash));
  if (!WriteFuzzFile(FuzzRoot() + "/" + folder + "/" + relative, contents)) abort();
}

}  // namespace

void PrepareFuzzSite() {
  static bool prepared = false;
  if (prepared) return;
  // Set before the work starts, which is enough because every failure checked below aborts the
  // process instead of returning.
  prepared = true;
  const std::string data = "drives/c/data";
  FuzzFolder(data);
  WriteSiteFile(data, "default.htm", "<html>home</html>\r\n");
  WriteSiteFile(data, "docs/readme.txt", "plain text\r\n");
  WriteSiteFile(data, "docs/page.html", "<html>page</html>\r\n");
  WriteSiteFile(data, "docs/data.bin", std::string(3000, 'b'));
  WriteSiteFile(data, "page.htp",
                "<!--#echo var=\"QUERY_STRING\"--><!--#include file=\"docs/readme.txt\"-->"
                "<!--#fsize file=\"docs/data.bin\"--><!--#flastmod file=\"default.htm\"-->"
                "<!--#exec cmd=\"never run\"-->\r\n");
  WriteSiteFile(data, "shapes.map",
                "default /docs/page.html\r\nrect (0,0) (10,10) /docs/readme.txt\r\n"
                "circ 50 50 10 http://elsewhere.test/\r\npoly 0,20 20,20 10,40 /page.htp\r\n"
                "point 90 90 /shapes.map?1,1\r\n");
  // The access rule has the same file name as the document it governs, one folder down from it.
  WriteSiteFile(data, "private/$KORAX$.ACL/secret.htm", "Allow-user:\tGET, demo, *\r\n");
  WriteSiteFile(data, "private/secret.htm", "<html>secret</html>\r\n");
  WriteSiteFile(data, "hidden/NoBrowse", "");
  WriteSiteFile(data, "hidden/file.txt", "x");
  WriteSiteFile("drives/d/public", "index.txt", "public\r\n");
  if (chdir((FuzzRoot() + "/" + data).c_str()) != 0) abort();

  SetDefaultServerSettings(&gServerSettings);
  // Settings name folders by drive letter: C:\data is the drives/c/data folder filled above, and
  // D:\public is drives/d/public.
  TextAssign(gServerSettings.dataDirectory, "C:\\data");
  gServerSettings.browsingEnabled = true;
  gServerSettings.virtualPathsPresent = true;
  TextAssign(gServerSettings.virtualPaths[0].name, "~pub");
  TextAssign(gServerSettings.virtualPaths[0].directory, "D:\\public");
  char encoded[kEncodedPasswordCapacity];
  // The realm is given the encoded password, the form that a password check compares with.
  if (!EncodePassword("secret", encoded, sizeof encoded) ||
      AddRealmUser(&gServerSettings.realm, "demo", encoded) != 0 ||
      CreateAccessCacheMutex() != 0) {
    abort();
  }
}

CollectedConnection::CollectedConnection() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
  connection = AllocateConnection();
  connection->socket = ends[0];
  client = ends[1];
  connection->protocolVersion = kProtocolHttp10;
  TextAssign(connection->clientAddressText, "127.0.0.1");
  connection->clientAddress.address = 0x7F000001;
  // A name known beforehand: nothing waits for a name service that may never answer.
  TextAssign(connection->clientHostName, "client.example.test");
  TextAssign(connection->serverHostName, "www.example.test");
  StartServerOrigin(connection, false, gServerSettings.port);
  // Forcing a buffer past the system's maximum needs privilege; without it, a thread.
  int size = kCollectedAnswerLimit;
  if (setsockopt(connection->socket, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) == 0) {
    return;
  }
  collector = std::thread([this] {
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
  });
}

// Collecting comes first: it joins the thread while client is still open, and destroying a
// joinable std::thread would end the process.
CollectedConnection::~CollectedConnection() {
  (void)Answer();
  close(client);
  if (connection->socket != kClosedSocket) close(connection->socket);
  FreeConnection(connection);
}

// Cuts the stored text in place, so the line pointers lead into block->text and a later call
// replaces them all. "A: 1\nB: 2" gives lines[0] "A: 1", lines[1] "B: 2" and a null in lines[2].
void CollectedConnection::SetHeaders(const std::string& lines) {
  if (connection->headerBlock == nullptr) connection->headerBlock = new HeaderBlock{};
  HeaderBlock* block = connection->headerBlock;
  TextAssignCounted(block->text, sizeof block->text, lines.data(), lines.size());
  size_t count = 0;
  // A newline at the very end adds no empty line, but an empty line in the middle is kept as an
  // empty entry. Lines past kMaxHeaderLines are left out of the table.
  for (char* cursor = block->text; *cursor != '\0' && count < kMaxHeaderLines;) {
    block->lines[count++] = cursor;
    char* end = std::strchr(cursor, '\n');
    if (end == nullptr) break;
    *end = '\0';
    cursor = end + 1;
  }
  block->lines[count] = nullptr;
}

std::string CollectedConnection::Answer() {
  if (done) return answer;
  done = true;
  // This end of stream is what lets the collecting thread's recv return 0; without it the join
  // below would wait forever.
  if (connection->socket != kClosedSocket) shutdown(connection->socket, SHUT_WR);
  if (collector.joinable()) {
    collector.join();
    return answer;
  }
  char buffer[65536];
  for (;;) {
    // Whatever was sent already lies in the socket's buffer, so an empty buffer means the end and
    // must not block.
    ssize_t got = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

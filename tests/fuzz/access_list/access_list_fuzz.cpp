// Access-control files of any content, loaded by the tolerant parser and evaluated for a
// request with and without a user: the rules stay within their fields, and the masks the
// rules hold are matched against the client's address and name.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/access_list.h"
#include "platform/text/text.h"
#include "server/core/access_check.h"
#include "server/core/connection.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

constexpr const char* kListName = "$KORAX$.GAC";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(FuzzFolder("lists").c_str()) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t flags = input.TakeByte();
  if (!WriteFuzzFile(kListName, input.TakeRest())) abort();
  AccessList* list = LoadAccessList(kListName, 0);
  if (list == nullptr) abort();   // the file is there and readable
  CheckText(list->filePath);
  CheckText(list->redirectUrl);
  for (const AccessRule* rule = list->rules; rule != nullptr; rule = rule->next) {
    CheckText(rule->method);
    CheckText(rule->name);
    CheckText(rule->hostMask);
    if (IsAddressMask(rule->hostMask)) {
      (void)MatchAddressMask(rule->hostMask, "10.1.2.3");
    } else {
      (void)MatchNameMask(rule->hostMask, "client.example.test");
    }
  }

  Connection* connection = AllocateConnection();
  static char methods[][5] = {"GET", "HEAD", "POST", "PUT"};
  connection->methodText = methods[flags % 4];
  connection->methodCode = static_cast<int32_t>(flags % 4 == 3 ? 0 : flags % 4 + 1);
  TextAssign(connection->clientAddressText, "10.1.2.3");
  connection->clientAddress.address = 0x0A010203;
  // A name known beforehand: the evaluation never waits for a name service here.
  TextAssign(connection->clientHostName, "client.example.test");
  if ((flags & 4) != 0) {
    TextAssign(connection->authenticatedUser, "demo");
    TextAssign(connection->authenticationScheme, "Basic");
  }
  (void)EvaluateAccessList(list, connection);
  FreeConnection(connection);
  FreeAccessList(list);
  return 0;
}

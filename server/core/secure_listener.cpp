// The certificate and key of the HTTPS listener, read at the start and on the reload
// control, and the start of each connection on that listener.
#include "server/core/secure_listener.h"

#include <atomic>

#include "platform/net/net.h"
#include "platform/net/secure_channel.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/event_report.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/resources/event_messages.h"
#include "server/resources/http_messages.h"

namespace {

constexpr int kBadRequestStatus = 400;
constexpr size_t kDrainChunk = 512;   // what a plain client still sends, discarded
constexpr const char* kNoFileSet = "no file is set";
constexpr const char* kPathTooLong = "the path is too long";

// Whether the start prepared the secure listener: only then does a reload apply. Set by
// the service thread once the settings are loaded, read by the control handler's.
std::atomic<bool> gSecureListenerPrepared{false};

// Reads the pair named in the settings. Returns 0, or a failure with *failure filled.
uint32_t LoadConfiguredCredentials(CredentialFailure* failure) {
  char certificatePath[kLinuxPathCapacity];
  char keyPath[kLinuxPathCapacity];
  const char* certificate = gServerSettings.certificateFile;
  const char* key = gServerSettings.privateKeyFile;
  const char* missing = certificate[0] == '\0' ? kValueCertificateFile
                        : key[0] == '\0'       ? kValuePrivateKeyFile
                                               : nullptr;
  if (missing != nullptr) {
    failure->file = missing;
    TextAssign(failure->reason, sizeof failure->reason, kNoFileSet);
    return kSecNoCredentials;
  }
  if (MapNtPath(certificate, certificatePath, sizeof certificatePath) != 0 ||
      MapNtPath(key, keyPath, sizeof keyPath) != 0) {
    failure->file = certificate;
    TextAssign(failure->reason, sizeof failure->reason, kPathTooLong);
    return kSecNoCredentials;
  }
  const uint32_t code = LoadServerCredentials(certificatePath, keyPath, failure);
  // The event names the file as the settings do.
  if (code != 0) failure->file = failure->file == keyPath ? key : certificate;
  return code;
}

void ReportCredentialsLoaded() {
  char port[kPortTextCapacity];
  TextAssignFormat(port, sizeof port, "%u", static_cast<unsigned>(gServerSettings.securePort));
  LogEvent(kEventInformation, kEventCredentialsLoaded, gServerSettings.certificateFile, port);
}

// Answers a plain HTTP request in plain text, and lets the client finish sending before
// the close, so that the close does not reset what it has not read yet.
void AnswerPlainRequest(Connection* connection) {
  connection->protocolVersion = kProtocolHttp10;
  (void)SendErrorResponse(connection, kBadRequestStatus, kMsgSecurePortOnly);
  (void)ShutdownSending(connection->socket);
  char discarded[kDrainChunk];
  size_t received = 0;
  while (ReceiveSocket(connection->socket, discarded, sizeof discarded, 0, &received) == 0 &&
         received > 0) {
  }
}

}  // namespace

bool PrepareSecureListener() {
  if (gServerSettings.securePort == 0) return false;
  if (const uint32_t code = StartSecureChannels()) {
    ReportSystemError(kEventError, "StartSecureChannels", code);
    return false;
  }
  CredentialFailure failure;
  if (LoadConfiguredCredentials(&failure) != 0) {
    LogEvent(kEventError, kEventCredentialsUnusable, failure.file, failure.reason);
    return false;
  }
  ReportCredentialsLoaded();
  gSecureListenerPrepared.store(true);
  return true;
}

void ReloadServerCredentials() {
  if (!gSecureListenerPrepared.load()) return;
  CredentialFailure failure;
  if (LoadConfiguredCredentials(&failure) != 0) {
    LogEvent(kEventWarning, kEventCredentialsKept, failure.file, failure.reason);
    return;
  }
  ReportCredentialsLoaded();
}

bool StartSecureConnection(Connection* connection) {
  const uint32_t code = OpenSecureChannel(connection->socket, kHandshakeTimeoutMs);
  if (code == kSecInvalidToken) AnswerPlainRequest(connection);
  return code == 0;
}

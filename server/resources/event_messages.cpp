// The message table of korax: the text of every event the server reports, as the event
// log formats it with the event's insertion strings. Each text ends with a line break.
#include "server/resources/event_messages.h"

const MessageTableEntry kEventMessageTable[] = {
    {kEventRuntimeFunctionFailed, "C run-time library function \"%1\" failed.\n"},
    {kEventCannotChangeDirectory, "Cannot change current directory to \"%1\".\n"},
    {kEventFileReadFailed, "Error reading file \"%1\"\n"},
    {kEventCreateProcessFailed, "CreateProcess failed trying to execute \"%1\".\n"},
    {kEventLogOpenFailed,
     "Error opening log file \"%1\" - logging temporarily disabled.\n"},
    {kEventLogWriteFailed,
     "Error writing to log file \"%1\" - logging temporarily disabled.\n"},
    {kEventServiceStarting, "HTTP Server service starting.\n"},
    {kEventServiceTerminating, "HTTP Server service terminating.\n"},
    {kEventCacheNameCollision, "Cache name space collision for URL %1 and %2.\n"},
    {kEventSystemCallFailed, "Win32 API routine \"%1\" failed: %2\n"},
    {kEventCacheDirectoryInvalid, "Cache Directory \"%1\" is not valid\n"},
    {kEventThreadStartFailed, "beginthread failed trying to spawn \"%1\".\n"},
    {kEventParameterInvalid, "\"%1\" Parameter Invalid\n"},
    {kEventNoLocalAddress,
     "The service could not determine the IP address of this computer.\n"
     "Please check that TCP/IP is correctly installed and configured.\n"},
    {kEventMetricsServed, "Metrics are answered at \"%1\" to the clients \"%2\".\n"},
    {kEventMetricsUrlInvalid,
     "The metrics URL \"%1\" does not begin with \"/\": no metrics are kept.\n"},
    {kEventCredentialsUnusable,
     "The certificate or key file \"%1\" cannot be used: %2. The HTTPS listener is not "
     "started.\n"},
    {kEventCredentialsKept,
     "The certificate or key file \"%1\" cannot be used: %2. New HTTPS connections keep "
     "the certificate read before.\n"},
    {kEventCredentialsLoaded,
     "Certificate \"%1\" read: new HTTPS connections on port %2 present it.\n"},
    {kEventProgramTypeRelative,
     "Program type \"%1\" left out: its interpreter must be named by an absolute path.\n"},
    {kEventProgramTypeOwnHandling,
     "Program type \"%1\" left out: files with that extension keep their own handling.\n"},
    {kEventProgramTypeMalformed,
     "Program type \"%1\" left out: it is not of the form EXTENSION=INTERPRETER.\n"},
    {kEventTrustedFrontNotAddress,
     "The trusted front \"%1\" is not an address mask and is left out: only addresses are "
     "trusted.\n"},
    {kEventFrontHeaderRefused,
     "A connection from the trusted front %1 was closed unanswered: %2. Further such "
     "connections are counted without an event until one brings a valid header.\n"},
};

const size_t kEventMessageCount = sizeof kEventMessageTable / sizeof kEventMessageTable[0];

// The entry of korax: without arguments the service control dispatcher, with arguments
// the command-line management of the service.
#include <cstdio>

#include "platform/services/services.h"
#include "platform/text/text.h"
#include "server/core/event_report.h"
#include "server/resources/names.h"
#include "server/service/service_host.h"

int main(int argc, char** argv) {
  if (argc > 1) return RunCommandLine(argc, argv);

  const ServiceTableEntry table[] = {{kServiceName, ServiceMain}, {nullptr, nullptr}};
  const uint32_t code = StartServiceDispatcher(table);
  if (code == kErrorFailedServiceControllerConnect) {
    std::printf("%s should not be executed from the command prompt without arguments\n",
                argv[0]);
    PrintUsage(argv[0]);
  } else if (code != 0 && code != kErrorInvalidFunction) {
    ReportSystemError(kEventError, "StartServiceCtrlDispatcher", code);
  }
  return 0;
}

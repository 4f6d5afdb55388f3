// The two faces of the korax program: the service entry that the service manager's
// dispatcher runs, and the command line that manages the service from a prompt.
#pragma once

#include <cstdint>

// The service's main function: registers the control handler, reports the start's first
// checkpoints, starts the server and runs until the stop event, then stops the server and
// reports STOPPED. Its arguments are not used.
void ServiceMain(uint32_t argc, char** argv);

// The service control handler (the platform names its function type ServiceControlHandler).
// Carries out one control on the dispatcher's thread: stop and shutdown, pause, continue,
// interrogate and the user-defined codes 128 to 255; reports the state afterwards.
void HandleServiceControl(uint32_t control);

// Prints the usage lines with the program name as invoked.
void PrintUsage(const char* programName);

// Runs the options of the command line (argv[1] ... argv[argc - 1]). Returns the exit code.
int RunCommandLine(int argc, char** argv);

// What every ntctl command shares: one-line failures on standard error in the form
// "ntctl: ...", the system's text for an NT code, and the --help convention.
#pragma once

#include <cstdint>

// Prints "ntctl: " and the formatted text as one line on standard error; returns 1, the
// exit status of a failed command, so that a command can end with `return PrintFailure(...)`.
int PrintFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "ntctl: WHAT: <the system's text for code>" and returns 1.
int PrintCodeFailure(const char* what, uint32_t code);

// Whether the words ask for help: any of them is "--help".
bool AsksForHelp(int argc, char** argv);

// Prints a help text on standard output and returns 0.
int PrintHelp(const char* text);

// Start and stop of the server: the start sequence with its service checkpoints, the
// listening socket, the table of the computer's own addresses, and the stop sequence that
// copes with a start that ended half-way.
#pragma once

#include <cstdint>

// The start's wait hint for every checkpoint, in milliseconds.
constexpr uint32_t kStartWaitHintMs = 3000;

// Reports the service's status to the service manager; non-zero on success. Defined by the
// program that hosts the server (the service entry of korax); StartServer reports its
// checkpoints through it.
bool ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t checkpoint,
                         uint32_t waitHint);

// Runs the start sequence, reporting START_PENDING with checkpoints 4 to 12: the starting
// event, the access-control cache mutex, the settings, sockets, the data directory as the
// current directory, the local address table, the listening socket on the configured port
// of every address, the log file path and the accept loop's thread. Returns 0 when the
// server listens; otherwise the NT or Winsock error of the failed step (its event already
// reported), or 1 when the computer has no usable IPv4 address.
[[nodiscard]] uint32_t StartServer();

// Runs the stop sequence: stops the accept loop and closes the listening socket, ends the
// socket library's use, closes the transaction log, flushes and closes the access-control
// cache and reports the terminating event. Closes only what the start opened. Connection
// threads still running are not waited for, so the realm database they read stays loaded
// (the next start replaces it).
void StopServer();

// Fills gLocalAddresses with the computer's own IPv4 addresses (at most five, in the
// order the name service gives them, or the interfaces' when it gives none) and the host
// name of each (empty when its reverse lookup fails). Leaves the table empty when the
// computer has no address.
void LookupLocalAddresses();

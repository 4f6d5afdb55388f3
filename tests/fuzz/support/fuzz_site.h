// The small site the server-side targets answer from: a data directory (made the current
// directory) with documents, a folder, a parsed document, an imagemap, a listing, a folder
// with a NoBrowse marker, a document only the user "demo" (password "secret") may have, and
// the virtual path "~pub"; plus a connection on a socket pair whose answer is collected.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "server/core/connection.h"

// Writes the site and puts the server's settings, realm and access cache in place. Once
// per process.
void PrepareFuzzSite();

// A connection from 127.0.0.1 whose socket is one end of a socket pair; Answer() closes
// the server's sending side and returns everything it sent. No answer may fill the
// socket's buffer and stall the handler: the buffer is raised to kCollectedAnswerLimit
// where the system allows it (the answer is then read once the handler is done, on the
// same thread: no hand-over between threads per input), and otherwise a thread of its own
// reads the answer as it comes.
constexpr int kCollectedAnswerLimit = 16 * 1024 * 1024;   // far above any answer of the site

struct CollectedConnection {
  CollectedConnection();
  ~CollectedConnection();
  CollectedConnection(const CollectedConnection&) = delete;
  CollectedConnection& operator=(const CollectedConnection&) = delete;

  // Gives the request these header lines (each without CR LF), as the reader stores them.
  void SetHeaders(const std::string& lines);
  std::string Answer();

  Connection* connection;
  int client;
  std::string answer;
  std::thread collector;
  bool done = false;   // Answer() has collected everything
};

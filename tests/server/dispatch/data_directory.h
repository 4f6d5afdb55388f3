// The shared data directory fixture with the settings naming that directory, for requests
// that go through the real reader, dispatch and writers over a socket pair.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"
#include "server/core/server_origin.h"
#include "server/core/server_state.h"
#include "tests/server/request/socket_connection.h"
#include "tests/server/response/expected_answers.h"
#include "tests/server/support/data_directory_fixture.h"

class ServedDirectoryTest : public DataDirectoryTest {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    if (HasFatalFailure()) return;
    TextAssign(gServerSettings.dataDirectory, dataDirectory.c_str());
  }

  // Runs one request as the connection thread does and returns the answer's bytes.
  // `pair` may be given to look at the connection afterwards.
  std::string Ask(const std::string& request, SocketConnection* given = nullptr) {
    SocketConnection local;
    SocketConnection& pair = given != nullptr ? *given : local;
    TextAssign(pair.connection->serverHostName, "www.example");
    StartServerOrigin(pair.connection, false, gServerSettings.port);
    pair.CollectAnswer();
    pair.Send(request);
    Connection* connection = pair.connection;
    EXPECT_EQ(ReadLine(connection->socket, connection->requestLine, kRequestLineCapacity), 0u);
    ParseRequest(connection);
    return given != nullptr ? std::string() : pair.Answer();
  }

  // The answer to a GET of a file below the data directory, built from its information.
  std::string ExpectedDocument(const std::string& relative, const std::string& mimeType,
                               const std::string& body, int code = 200) {
    File file;
    EXPECT_EQ(OpenFileShared((dataDirectory + "/" + relative).c_str(), kFileAccessRead,
                             kFileShareRead, kOpenExisting, file),
              0u);
    FileInformation information;
    EXPECT_EQ(GetFileInformation(file, information), 0u);
    std::string status = code == 200 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 304 Not modified\r\n";
    std::string dates = information.creation != 0
                            ? "Date: " + HttpDate(information.creation) + "\r\nLast-modified: " +
                                  HttpDate(information.lastWrite) + "\r\n"
                            : "Date: " + HttpDate(information.lastWrite) + "\r\n";
    return status + ExpectedStandardHeaders(mimeType) + dates + "Content-length: " +
           std::to_string(information.size) + "\r\n\r\n" + body;
  }

  static std::string HttpDate(FileTime time) {
    char text[64] = "";
    FormatHttpDate(time, text, sizeof text);
    return text;
  }

  FileTime LastWrite(const std::string& relative) {
    FileTimes times;
    EXPECT_EQ(GetFileTimesOf((dataDirectory + "/" + relative).c_str(), times), 0u);
    return times.lastWrite;
  }

};

// The exact bytes of the server's answers as a client sees them, built independently of
// the writers so that tests compare against the documented form.
#pragma once

#include <string>

inline std::string ExpectedStandardHeaders(const std::string& contentType) {
  std::string headers =
      "Server: Halvex Corporation Wendrake (TM) Server / 1.0\r\n"
      "Allow: GET HEAD POST\r\n"
      "MIME-version: 1.0\r\n";
  if (!contentType.empty()) headers += "Content-type: " + contentType + "\r\n";
  return headers;
}

inline std::string ExpectedErrorPage(int code, const std::string& text,
                                     const std::string& extra = "") {
  return "<TITLE>" + text + "</TITLE>\r\n<BODY>\r\n<H1>" + text + "</H1>\r\n" + extra +
         "<P>HTTP status code: " + std::to_string(code) + "\r\n</BODY>\r\n";
}

// The whole HTTP/1.0 error response; `headers` are extra header lines before the empty one.
inline std::string ExpectedError10(int code, const std::string& text,
                                   const std::string& headers = "",
                                   const std::string& extra = "") {
  return "HTTP/1.0 " + std::to_string(code) + " " + text + "\r\n" +
         ExpectedStandardHeaders("text/html") + headers + "\r\n" +
         ExpectedErrorPage(code, text, extra);
}

inline std::string ExpectedMovedPage(const std::string& url) {
  return "<HEAD><TITLE>Document moved</TITLE></HEAD>\r\n"
         "<BODY>This document may be found <a HREF=\"" + url + "\">here</a>.\r\n"
         "</BODY>\r\n";
}

inline std::string ExpectedRedirect10(const std::string& url) {
  return "HTTP/1.0 302 Found\r\nLocation: " + url + "\r\nURI: " + url + "\r\n" +
         ExpectedStandardHeaders("text/html") + "\r\n" + ExpectedMovedPage(url);
}

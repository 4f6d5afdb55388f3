// Readers for the proxy's end-to-end tests.
#include "tests/e2e/proxy_fixture.h"

#include <dirent.h>

#include <algorithm>

// Lists cache entries in sorted order, because readdir promises none, and splits raw responses.
std::vector<std::string> ProxyTest::CacheEntries() const {
  std::vector<std::string> names;
  DIR* directory = opendir(cacheFolder.c_str());
  if (directory == nullptr) return names;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    // The dot test also drops ".", ".." and the ".keep" file that EnableCache writes.
    if (name.find('.') == std::string::npos) names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ResponseBody(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

std::string StatusLine(const std::string& response) {
  // Without a line end, the whole response is returned.
  return response.substr(0, response.find("\r\n"));
}

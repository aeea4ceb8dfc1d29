// Sends MCP messages straight to an endpoint on one kept-alive connection: the yardstick for the bridge.
#pragma once

#include <string>

#include "base/result.h"

namespace bench {

// A libcurl handle kept for the whole run, so every request after the first
// reuses its connection; it sends the headers the bridge sends, and no proxy
// is ever used.
class DirectDriver {
 public:
  DirectDriver(std::string url, const std::string& key);
  ~DirectDriver();
  DirectDriver(const DirectDriver&) = delete;
  DirectDriver& operator=(const DirectDriver&) = delete;

  // POSTs body and returns the reply body. Fails when no response arrives
  // within 30 s or its status is not 200.
  base::Result<std::string> Send(const std::string& body);

 private:
  void* curl_;     // CURL*
  void* headers_;  // curl_slist*
  std::string url_;
  std::string reply_;
};

}  // namespace bench

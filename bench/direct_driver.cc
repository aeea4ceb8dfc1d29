// Sends MCP messages straight to an endpoint on one kept-alive connection: the yardstick for the bridge.
#include "bench/direct_driver.h"

#include <curl/curl.h>

#include "base/error.h"
#include "mcpprotocol/protocol_version.h"

namespace bench {
namespace {

// Posts message bodies over a single libcurl handle, which the constructor sets up and Send
// reuses. As a reply arrives, the callback adds each chunk to reply_; Send empties that buffer
// first and returns a copy of it once the status proves to be 200. Handle and buffer are shared
// between calls, so a driver can serve only one Send at a time.
size_t appendReply(char* data, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}

}  // namespace

DirectDriver::DirectDriver(std::string url, const std::string& key) : url_(std::move(url)) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (std::string h : {std::string("Content-Type: application/json"), std::string("Accept: application/json"),
                        "MCP-Protocol-Version: " + std::string(mcpprotocol::kProtocolVersion)}) {
    headers = curl_slist_append(headers, h.c_str());
  }
  headers = curl_slist_append(headers, ("Authorization: Bearer " + key).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  // libcurl keeps the pointer, not a copy, so the list must outlive the last transfer; the
  // destructor frees it after the handle.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // An empty string also overrides proxy variables in the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply_);
  curl_ = curl;
  headers_ = headers;
}

DirectDriver::~DirectDriver() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

base::Result<std::string> DirectDriver::Send(const std::string& body) {
  CURL* curl = static_cast<CURL*>(curl_);
  reply_.clear();
  // Not copied by libcurl: body must stay alive until curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) {
    return base::NewError(std::string("direct request: ") + curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return base::NewError("direct request: HTTP " + std::to_string(status));
  return reply_;
}

}  // namespace bench

// The floor of a stdio relay: read a line, POST it with one kept libcurl handle, write the reply; nothing checked.
// Run: quorvane-minimal-relay -url URL -api-key KEY
// It sends the bridge's headers; SSL_CERT_DIR, when set, is the one hashed folder it trusts (libcurl
// alone reads neither of OpenSSL's variables), else libcurl's built-in store.
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mcpprotocol/protocol_version.h"

namespace {

// Relays messages from stdin to an HTTP endpoint and the replies to stdout, strictly one after
// another. The main function sets up one libcurl handle, then for each line strips the line
// ending, posts the rest, collects the body through appendReply and writes it out with a newline.
// The HTTP status is not looked at, so an error reply's body is passed on like any other. A failed
// transfer becomes a small JSON error line and the loop goes on; a failed write ends the program
// with status 1.
size_t appendReply(char* data, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}

bool writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    // A signal can interrupt write before any byte is taken; nothing was lost, so the same bytes
    // are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take only part of the bytes: after 4096 of 10000, the next round sends the
    // remaining 5904.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, key;
  // Arguments are read in name and value pairs; a last name without a value is ignored, as are
  // unknown names.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    if (name == "-url") url = argv[i + 1];
    if (name == "-api-key") key = argv[i + 1];
  }
  if (url.empty()) {
    std::fprintf(stderr, "Usage: quorvane-minimal-relay -url URL -api-key KEY\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  // The bare "Expect:" removes that header, so libcurl does not hold back a large body waiting for
  // a 100 Continue.
  for (const std::string& h : {std::string("Content-Type: application/json"), std::string("Accept: application/json"),
                               "MCP-Protocol-Version: " + std::string(mcpprotocol::kProtocolVersion),
                               std::string("Expect:"), "Authorization: Bearer " + key}) {
    headers = curl_slist_append(headers, h.c_str());
  }
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Asks for gzip and has libcurl unpack it, so appendReply receives plain text.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (const char* folder = std::getenv("SSL_CERT_DIR"); folder != nullptr && *folder != '\0') {
    // Clears the default bundle; otherwise its authorities would be trusted besides those in the
    // folder.
    curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
  }
  char* line = nullptr;
  size_t capacity = 0;
  for (ssize_t n; (n = ::getline(&line, &capacity, stdin)) > 0;) {
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    if (n == 0) continue;
    reply.clear();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
    // Set anew for each line because getline may move the buffer when it grows, and libcurl keeps
    // only the pointer. The size is given apart since the stripped line ending is still in the
    // buffer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, line);
    if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) {
      // Replaces whatever part of a reply had arrived before the failure.
      reply = std::string(R"({"error":")") + curl_easy_strerror(rc) + "\"}";
    }
    reply.push_back('\n');
    // A size of 1 is just the newline added above: an empty body, as a notification may get,
    // writes nothing.
    if (reply.size() > 1 && !writeAll(reply)) return 1;
  }
  std::free(line);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return 0;
}

// Fuzzes the callback match over decoded queries: it matches only on the sign-in's own state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcpclient/callback.h"
#include "platform/url_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the sign-in's state, the rest the raw query.
  std::size_t cut = input.find('\n');
  std::string_view state =
      cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
  std::string_view raw = cut == std::string_view::npos ? input : input.substr(cut + 1);

  platform::URLValues query = platform::ParseQuery(raw);
  mcpclient::CallbackMatch m = mcpclient::matchCallback(state, query);
  bool stateMatches = platform::FirstValue(query, "state") == state;
  if (m.matched != stateMatches) std::abort();
  if (!m.matched) return 0;
  if (m.code != platform::FirstValue(query, "code")) std::abort();
  std::string error = platform::FirstValue(query, "error");
  if (!m.err.empty() && (error.empty() || m.err.rfind(error, 0) != 0)) std::abort();
  if (m.err.empty() && !error.empty()) std::abort();
  return 0;
}

// Fuzzes the credentials reader: whatever it accepts writes back and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/normalize.h"
#include "json/json.h"
#include "mcpclient/oauth_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  mcpclient::OAuthState state;
  if (!mcpclient::UnmarshalOAuthState(text, &state).has_value()) return 0;
  auto written = mcpclient::MarshalOAuthState(state);
  if (!written.has_value()) return 0;  // a year RFC 3339 cannot write
  if (!json::Valid(*written) || !fuzz::IsUTF8(*written)) std::abort();

  mcpclient::OAuthState back;
  if (!mcpclient::UnmarshalOAuthState(*written, &back).has_value()) std::abort();
  // Strings come back with invalid UTF-8 repaired; everything else exactly.
  mcpclient::OAuthState want = state;
  for (auto* field : {&want.MCPURL, &want.ClientID, &want.TokenEndpoint, &want.RevocationEndpoint,
                      &want.AccessToken, &want.RefreshToken}) {
    *field = fuzz::RepairUTF8(*field);
  }
  if (!(back == want)) std::abort();
  return 0;
}

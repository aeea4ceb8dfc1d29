// Form encoding of OAuth request parameters.
#include "mcpclient/form.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace mcpclient {
namespace {

// A space turns into "+", and "+" itself lies outside the unreserved set, so the two stay
// distinct: "a b+c" is appended as "a+b%2Bc".
void appendEncoded(std::string& out, const std::string& s) {
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  opts.lower_case = false;
  out += boost::urls::encode(s, boost::urls::unreserved_chars, opts);
}

}  // namespace

std::string EncodeForm(const Form& form) {
  std::string out;
  for (const auto& [key, values] : form) {
    for (const std::string& value : values) {
      // Every pair writes at least "=", so empty output means no pair came before.
      if (!out.empty()) out += '&';
      appendEncoded(out, key);
      out += '=';
      appendEncoded(out, value);
    }
  }
  return out;
}

}  // namespace mcpclient

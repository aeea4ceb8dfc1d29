// Form encoding (application/x-www-form-urlencoded) of OAuth request parameters.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace mcpclient {

// Keys in ascending byte order, each with its values in their order.
using Form = std::map<std::string, std::vector<std::string>>;

// "key=value" pairs joined by "&": keys in ascending byte order, the values
// of one key in their order, an empty value still written as "key=". In keys
// and values a space becomes "+", and every byte but ASCII letters, digits,
// "-", "_", "." and "~" becomes "%" and two upper-case hex digits.
std::string EncodeForm(const Form& form);

}  // namespace mcpclient

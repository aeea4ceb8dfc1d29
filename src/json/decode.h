// Decoding JSON objects into records, member by member.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.h"

namespace json {

// Binds a record's fields to JSON member names. Decode reads the members in
// document order: a member goes to the field whose name matches exactly,
// else to one that matches ignoring letter case; unknown members are
// ignored and a null leaves its field as it was. A member of the wrong type
// fails the decoding, but the other members are still read.
class FieldSet {
 public:
  // A setter fills its field from a non-null value, or fails.
  using Setter = std::function<base::Result<void>(const boost::json::value&)>;

  FieldSet& Text(std::string_view name, std::string* field);
  FieldSet& Int64(std::string_view name, std::int64_t* field);
  FieldSet& TextList(std::string_view name, std::vector<std::string>* field);
  FieldSet& Custom(std::string_view name, Setter setter);

  // Decodes `v`, which must be an object or null (null changes nothing).
  base::Result<void> Decode(const boost::json::value& v) const;

 private:
  struct Field {
    std::string name;
    Setter set;
  };
  const Field* find(std::string_view key) const;

  std::vector<Field> fields_;
};

// The error for a JSON value of the wrong kind for `what`.
base::Error TypeError(const boost::json::value& v, std::string_view what);

// The same error for a value of the kind named `kind` ("object", "array",
// "string", "number", "bool" or "null").
base::Error KindError(std::string_view kind, std::string_view what);

}  // namespace json

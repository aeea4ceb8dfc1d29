// Member-by-member decoding of JSON objects into records.
#include "json/decode.h"

#include <optional>

#include "base/strings.h"

namespace json {
namespace {

// Fills a record's fields from the members of a parsed JSON object. Text, Int64 and TextList each
// wrap a kind check and an assignment in a setter and register it through Custom; Decode then
// looks up the setter for each member and runs it. These setters hold raw pointers to the fields,
// so the record must still exist whenever Decode runs. They write only after the value has passed
// its check, so a refused value leaves its field as it was.
const char* kindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

}  // namespace

base::Error TypeError(const boost::json::value& v, std::string_view what) {
  return KindError(kindName(v), what);
}

base::Error KindError(std::string_view kind, std::string_view what) {
  return base::NewError("json: cannot decode " + std::string(kind) + " into " + std::string(what));
}

FieldSet& FieldSet::Custom(std::string_view name, Setter setter) {
  fields_.push_back({std::string(name), std::move(setter)});
  return *this;
}

FieldSet& FieldSet::Text(std::string_view name, std::string* field) {
  std::string what = "text field \"" + std::string(name) + "\"";
  // The setter runs later, when the view `name` may no longer be valid, so it captures its own
  // copy of the message text.
  return Custom(name, [field, what](const boost::json::value& v) -> base::Result<void> {
    if (!v.is_string()) return TypeError(v, what);
    *field = std::string(v.get_string());
    return base::Ok();
  });
}

FieldSet& FieldSet::Int64(std::string_view name, std::int64_t* field) {
  std::string what = "integer field \"" + std::string(name) + "\"";
  // The three numeric kinds share one name in errors, so 1.0 for "count" gives: json: cannot
  // decode number into integer field "count".
  return Custom(name, [field, what](const boost::json::value& v) -> base::Result<void> {
    // Only integer text fits: a fraction, an exponent or a value beyond
    // 64 bits is refused.
    if (!v.is_int64()) return TypeError(v, what);
    *field = v.get_int64();
    return base::Ok();
  });
}

FieldSet& FieldSet::TextList(std::string_view name, std::vector<std::string>* field) {
  std::string what = "text list \"" + std::string(name) + "\"";
  return Custom(name, [field, what](const boost::json::value& v) -> base::Result<void> {
    if (!v.is_array()) return TypeError(v, what);
    // The list is built aside and moved in only when complete, so one bad element leaves the old
    // contents in place. A null element becomes an empty string: ["a",null] gives "a" and "".
    std::vector<std::string> list;
    for (const auto& e : v.get_array()) {
      if (e.is_null()) {
        list.emplace_back();
      } else if (e.is_string()) {
        list.emplace_back(e.get_string());
      } else {
        return TypeError(e, what);
      }
    }
    *field = std::move(list);
    return base::Ok();
  });
}

const FieldSet::Field* FieldSet::find(std::string_view key) const {
  // The exact pass must finish before the looser one starts. With fields "Name" and "name"
  // registered in that order, the key "name" reaches the second; a single combined pass would stop
  // at the first.
  for (const Field& f : fields_) {
    if (f.name == key) return &f;
  }
  for (const Field& f : fields_) {
    if (base::EqualFoldAscii(f.name, key)) return &f;
  }
  return nullptr;
}

// The loop runs over the members, not the fields, so a field without a member keeps its value and
// is no error. When two members match one field, the later one overwrites the earlier.
base::Result<void> FieldSet::Decode(const boost::json::value& v) const {
  if (v.is_null()) return base::Ok();
  if (!v.is_object()) return TypeError(v, "record");
  std::optional<base::Error> first;
  for (const auto& member : v.get_object()) {
    const Field* f = find(member.key());
    if (f == nullptr || member.value().is_null()) continue;
    base::Result<void> r = f->set(member.value());
    // Only the first error is kept, but the loop goes on, so a failed call can leave the record
    // partly filled.
    if (!r.has_value() && !first) first = r.error();
  }
  if (first) return *first;
  return base::Ok();
}

}  // namespace json

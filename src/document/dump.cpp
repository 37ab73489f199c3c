/*
 * Renders a CRDT document as JSON by recursion from the root. dump_object chooses the shape from
 * the object's type, and dump_value either recurses into a nested object or converts a scalar
 * through dump_scalar. List slots and map values that the document returns nothing for become
 * null, as does an object whose type the document does not report.
 */
#include "document/dump.h"

namespace chat::document {

namespace {

// Two lowercase digits per byte, high nibble first: byte 0x3f gives "3f" and an empty byte string
// gives "".
std::string hex(const crdt::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(2 * b.size());
  for (std::uint8_t x : b) {
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

Json dump_scalar(const crdt::Scalar& s) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, crdt::Null>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, crdt::Counter>) {
          return v.value;
        } else if constexpr (std::is_same_v<T, crdt::Timestamp>) {
          return v.millis;
        } else if constexpr (std::is_same_v<T, crdt::Bytes>) {
          // Bytes as an object, so they read apart from a list of small numbers.
          return Json{{"bytes", hex(v)}};
        } else if constexpr (std::is_same_v<T, crdt::UnknownScalar>) {
          return Json{{"unknown_type", v.type_code}, {"bytes", hex(v.bytes)}};
        } else {
          // The remaining scalar kinds convert to Json directly.
          return v;
        }
      },
      s);
}

Json dump_value(const crdt::Document& doc, const crdt::Value& value) {
  if (const auto* ref = std::get_if<crdt::ObjRef>(&value.v)) return dump_object(doc, ref->id);
  return dump_scalar(std::get<crdt::Scalar>(value.v));
}

}  // namespace

Json dump_document(const crdt::Document& doc) {
  return dump_object(doc, crdt::ObjId::root());
}

Json dump_object(const crdt::Document& doc, const crdt::ObjId& obj) {
  // The root is always read as a map, without asking the document for its type.
  const auto type = obj.is_root() ? std::optional(crdt::ObjType::Map) : doc.object_type(obj);
  if (!type) return nullptr;
  switch (*type) {
    case crdt::ObjType::Text:
      return doc.text(obj);
    case crdt::ObjType::List: {
      Json out = Json::array();
      const std::size_t n = doc.length(obj);
      for (std::size_t i = 0; i < n; ++i) {
        auto v = doc.get(obj, i);
        out.push_back(v ? dump_value(doc, *v) : Json(nullptr));
      }
      return out;
    }
    // Maps break out of the switch to the key loop below.
    case crdt::ObjType::Map:
      break;
  }
  Json out = Json::object();
  for (const std::string& key : doc.keys(obj)) {
    auto v = doc.get(obj, key);
    out[key] = v ? dump_value(doc, *v) : Json(nullptr);
  }
  return out;
}

}  // namespace chat::document

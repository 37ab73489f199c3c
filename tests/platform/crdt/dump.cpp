/*
 * Renders a document as one compact string by walking every object from the root map, so tests can
 * compare two documents' content with one string equality. dump_obj and dump_value call each
 * other: maps print each key with all its values, lists each element by index, texts as a quoted
 * string, and scalars with a type prefix.
 */
#include "dump.h"

#include <sstream>

namespace crdt::testing {
namespace {

// Declared ahead because dump_obj and dump_value recurse into each other.
void dump_value(const Document& doc, const Value& v, std::ostream& out);

std::string hex_of(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // Each byte becomes two lowercase hex digits, high nibble first: 0xa5 gives "a5".
  for (std::uint8_t x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

void dump_obj(const Document& doc, const ObjId& id, ObjType type, std::ostream& out) {
  switch (type) {
    case ObjType::Map:
      out << "{";
      for (const auto& k : doc.keys(id)) {
        out << k << ":";
        // Every value get_all returns for the key is printed back to back, so conflicting
        // concurrent values show too.
        for (const Value& v : doc.get_all(id, k)) dump_value(doc, v, out);
        out << ",";
      }
      out << "}";
      break;
    case ObjType::List:
      out << "[";
      for (std::size_t i = 0; i < doc.length(id); ++i) {
        dump_value(doc, *doc.get(id, i), out);
        out << ",";
      }
      out << "]";
      break;
    case ObjType::Text:
      out << "'" << doc.text(id) << "'";
      break;
  }
}

void dump_value(const Document& doc, const Value& v, std::ostream& out) {
  if (auto* r = std::get_if<ObjRef>(&v.v)) {
    // An object reference prints its id counter and the first four hex characters of its actor
    // before the object's content.
    out << "@" << r->id.counter << "." << r->id.actor.to_hex().substr(0, 4);
    dump_obj(doc, r->id, r->type, out);
    return;
  }
  // Any value that is not an ObjRef is read as a Scalar.
  const Scalar& s = std::get<Scalar>(v.v);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>)
          out << "null";
        else if constexpr (std::is_same_v<T, std::string>)
          out << '"' << x << '"';
        else if constexpr (std::is_same_v<T, Counter>)
          out << "c" << x.value;
        else if constexpr (std::is_same_v<T, Timestamp>)
          out << "t" << x.millis;
        else if constexpr (std::is_same_v<T, bool>)
          out << (x ? "true" : "false");
        else if constexpr (std::is_same_v<T, Bytes>)
          out << "b" << hex_of(x);
        else if constexpr (std::is_same_v<T, UnknownScalar>)
          out << "u" << int(x.type_code) << ":" << hex_of(x.bytes);
        else
          out << x;
      },
      s);
  // The trailing space separates values printed back to back for one map key.
  out << " ";
}

}  // namespace

std::string dump(const Document& doc) {
  std::ostringstream out;
  dump_obj(doc, ObjId::root(), ObjType::Map, out);
  return out.str();
}

}  // namespace crdt::testing

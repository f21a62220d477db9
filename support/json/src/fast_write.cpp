/*
 * Walks the value recursively and turns each node into calls on RapidJSON's writer, which appends
 * to one memory buffer. A false from a nested node passes straight up through the recursion, and
 * writeFast then drops the partly written text and returns nothing.
 */
#include <pelmo/json/fast_write.h>

#include <cmath>

#include "rapidjson_setup.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <pelmo/support/utf8.h>

namespace pelmo::json {

namespace {

using Value = nlohmann::ordered_json;
// Strings are checked here: RapidJSON's own check of UTF-8 reads past the end of a string that
// ends inside a character.
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

bool writeString(const std::string& text, Writer& writer, bool key) {
  // Both checks are needed: the byte 0x1B is valid UTF-8, so only the second one stops it.
  if (!utf8::isValid(text) || hasControlTheScansMiss(text)) return false;
  auto length = static_cast<rapidjson::SizeType>(text.size());
  return key ? writer.Key(text.data(), length) : writer.String(text.data(), length);
}

// False when a string is not valid UTF-8, or for binary data.
bool write(const Value& value, Writer& writer) {
  switch (value.type()) {
    case Value::value_t::null: return writer.Null();
    case Value::value_t::boolean: return writer.Bool(value.get<bool>());
    case Value::value_t::number_integer: return writer.Int64(value.get<std::int64_t>());
    // Kept apart from the signed case because values above 9223372036854775807 do not fit an
    // int64.
    case Value::value_t::number_unsigned: return writer.Uint64(value.get<std::uint64_t>());
    case Value::value_t::number_float: {
      double number = value.get<double>();
      // Double refuses a NaN or an infinity under the writer's default flags, which would fail the
      // whole value; Null keeps the rest.
      return std::isfinite(number) ? writer.Double(number) : writer.Null();
    }
    case Value::value_t::string: return writeString(value.get_ref<const std::string&>(), writer, false);
    case Value::value_t::array:
      writer.StartArray();
      for (const auto& element : value) {
        if (!write(element, writer)) return false;
      }
      return writer.EndArray();
    case Value::value_t::object:
      writer.StartObject();
      for (const auto& [name, member] : value.items()) {
        if (!writeString(name, writer, true) || !write(member, writer)) return false;
      }
      return writer.EndObject();
    default: return false;
  }
}

}  // namespace

std::optional<std::string> writeFast(const nlohmann::ordered_json& value) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  if (!write(value, writer)) return std::nullopt;
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace pelmo::json

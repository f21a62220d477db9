#include <pelmo/json/fast_write.h>

#include <cmath>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace pelmo::json {

namespace {

using Value = nlohmann::ordered_json;
using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                                 rapidjson::kWriteValidateEncodingFlag>;

// False when a string is not valid UTF-8, or for binary data.
bool write(const Value& value, Writer& writer) {
  switch (value.type()) {
    case Value::value_t::null: return writer.Null();
    case Value::value_t::boolean: return writer.Bool(value.get<bool>());
    case Value::value_t::number_integer: return writer.Int64(value.get<std::int64_t>());
    case Value::value_t::number_unsigned: return writer.Uint64(value.get<std::uint64_t>());
    case Value::value_t::number_float: {
      double number = value.get<double>();
      return std::isfinite(number) ? writer.Double(number) : writer.Null();
    }
    case Value::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    case Value::value_t::array:
      writer.StartArray();
      for (const auto& element : value) {
        if (!write(element, writer)) return false;
      }
      return writer.EndArray();
    case Value::value_t::object:
      writer.StartObject();
      for (const auto& [name, member] : value.items()) {
        if (!writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())) || !write(member, writer)) return false;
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

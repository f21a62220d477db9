/*
 * Reads typed fields out of JSON arguments and words the errors when they do not fit. The readers
 * look a field up through member, then check its type, and return either the value, an empty
 * optional for an absent field, or an error text. They differ in how they treat an explicit null:
 * some take it as absent, others reject it as a wrong type.
 */
#include <pelmo/bridge/decode.h>

namespace pelmo::bridge::decode {

// Strings and numbers are shown with their value, as in string "hi" or integer `5`, while arrays
// and objects are named by kind only, which keeps errors short. The default covers the remaining
// kinds, such as binary.
std::string describe(const host::Json& value) {
  switch (value.type()) {
    case host::Json::value_t::string: return "string " + value.dump();
    case host::Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case host::Json::value_t::number_integer:
    case host::Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case host::Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case host::Json::value_t::null: return "null";
    case host::Json::value_t::array: return "sequence";
    case host::Json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalidType(const host::Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Returns null both for a missing key and for a value that is not an object. A key holding JSON
// null gives a real pointer, so callers can tell the two apart. The pointer refers into the object
// and is valid only while that object is alive and unchanged.
const host::Json* member(const host::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Result<std::string> string(const host::Json& value) {
  if (!value.is_string()) return fail(invalidType(value, "a string"));
  return value.get<std::string>();
}

Result<void> isObject(const host::Json& value, std::string_view expected) {
  if (!value.is_object()) return fail(invalidType(value, expected));
  return {};
}

Result<std::optional<std::string>> nullableString(const host::Json& object, std::string_view key) {
  const host::Json* value = member(object, key);
  // Absent and null both mean no string here, unlike in optionalBool, where null is an error.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto text = string(*value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> optionalBool(const host::Json& object, std::string_view key) {
  const host::Json* value = member(object, key);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_boolean()) return fail(invalidType(*value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

Result<bool> flag(const host::Json& object, std::string_view key) {
  auto value = optionalBool(object, key);
  if (!value) return fail(value.error());
  // An absent field counts as false; null or a number such as 1 has already failed above.
  return value->value_or(false);
}

Result<std::optional<std::vector<std::string>>> optionalStrings(const host::Json& object, std::string_view key) {
  const host::Json* value = member(object, key);
  // An absent list gives an empty optional, while [] gives an optional holding an empty vector.
  // One item that is not a string fails the whole list.
  if (value == nullptr) return std::optional<std::vector<std::string>>();
  if (!value->is_array()) return fail(invalidType(*value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const auto& item : *value) {
    auto text = string(item);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  return std::optional<std::vector<std::string>>(std::move(texts));
}

Result<std::optional<std::int64_t>> optionalInteger(const host::Json& object, std::string_view key,
                                                    std::int64_t minimum, std::int64_t maximum,
                                                    std::string_view expected, bool nullable) {
  const host::Json* value = member(object, key);
  if (value == nullptr || (nullable && value->is_null())) return std::optional<std::int64_t>();
  // This test must come before is_number_integer, which is also true for unsigned values. Read as
  // signed, 18446744073709551615 would turn into -1, so the comparison with the maximum is made in
  // unsigned arithmetic before the cast.
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(maximum)) {
      return fail("invalid value: integer `" + value->dump() + "`, expected " + std::string(expected));
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(number));
  }
  if (value->is_number_integer()) {
    // Values stored as signed, such as -5, are checked against both bounds.
    auto number = value->get<std::int64_t>();
    if (number < minimum || number > maximum) {
      return fail("invalid value: integer `" + value->dump() + "`, expected " + std::string(expected));
    }
    return std::optional<std::int64_t>(number);
  }
  // Floats end here even when whole: 3.0 is reported as an invalid type, whereas an integer out of
  // range is an invalid value.
  return fail(invalidType(*value, expected));
}

// For x with variants a and b the text is: unknown variant `x`, expected one of `a`, `b`.
std::string unknownVariant(std::string_view given, const std::vector<std::string_view>& variants) {
  std::string text = "unknown variant `" + std::string(given) + "`, expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) text += ", ";
    text += "`" + std::string(variants[i]) + "`";
  }
  return text;
}

Result<std::optional<std::string>> optionalVariant(const host::Json& object, std::string_view key,
                                                   const std::vector<std::string_view>& variants, bool nullable) {
  const host::Json* value = member(object, key);
  if (value == nullptr || (nullable && value->is_null())) return std::optional<std::string>();
  if (!value->is_string()) return fail(invalidType(*value, "a string"));
  const std::string& text = value->get_ref<const std::string&>();
  for (std::string_view variant : variants) {
    // The match is exact and case-sensitive. A null that is not allowed has already failed as a
    // wrong type.
    if (text == variant) return std::optional<std::string>(text);
  }
  return fail(unknownVariant(text, variants));
}

}  // namespace pelmo::bridge::decode

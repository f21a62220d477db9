#pragma once
// Reading a command's arguments from its payload by key. Every failure is the bridge's
// argument error text: "invalid args `KEY` for command `CMD`: CAUSE".

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <pelmo/host/invocation.h>
#include <pelmo/support/result.h>

namespace pelmo::bridge {

// "invalid args `KEY` for command `CMD`: CAUSE" with the call's command name.
std::string argumentError(const host::Invocation& call, std::string_view key, std::string_view cause);
std::string argumentError(std::string_view command, std::string_view key, std::string_view cause);

namespace detail {

// The value under `key`, or null when absent; an error when the payload is bytes.
Result<const host::Json*> findArg(std::string_view command, const host::Body& payload, std::string_view key);
std::string jsonReaderText(const std::exception& error);
std::string integerTypeName(bool isSigned, int bits);
std::string describeNumber(const host::Json& value);

// Whether converting to T may turn a JSON number into an integer somewhere inside. The JSON
// reader casts floating-point numbers to integers unchecked, which is undefined for numbers
// out of the integer's range, so inside such values a floating-point number must fit a 32-bit
// integer. (Integers nested in containers should be at least 32 bits wide; top-level integer
// arguments are range-checked exactly.)
template <typename T>
struct MayHoldIntegers : std::true_type {};
template <>
struct MayHoldIntegers<std::string> : std::false_type {};
template <>
struct MayHoldIntegers<host::Json> : std::false_type {};
template <>
struct MayHoldIntegers<nlohmann::json> : std::false_type {};
template <>
struct MayHoldIntegers<bool> : std::false_type {};
template <>
struct MayHoldIntegers<float> : std::false_type {};
template <>
struct MayHoldIntegers<double> : std::false_type {};
template <typename T>
struct MayHoldIntegers<std::vector<T>> : MayHoldIntegers<T> {};
template <typename T>
struct MayHoldIntegers<std::optional<T>> : MayHoldIntegers<T> {};
template <typename K, typename V>
struct MayHoldIntegers<std::map<K, V>> : std::bool_constant<MayHoldIntegers<K>::value || MayHoldIntegers<V>::value> {};
template <typename A, typename B>
struct MayHoldIntegers<std::pair<A, B>> : std::bool_constant<MayHoldIntegers<A>::value || MayHoldIntegers<B>::value> {};

// The first floating-point number in `value` that no 32-bit integer can hold, or null.
const host::Json* findUnrepresentableNumber(const host::Json& value);

template <typename T>
Result<T> convertArg(std::string_view command, std::string_view key, const host::Json& value) {
  if constexpr (MayHoldIntegers<T>::value && !(std::is_integral_v<T> && !std::is_same_v<T, bool>)) {
    if (const host::Json* number = findUnrepresentableNumber(value)) {
      return fail(argumentError(command, key, "invalid value: floating point `" + describeNumber(*number) +
                                                  "`, expected a number an integer can hold"));
    }
  }
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // nlohmann converts numbers with a cast; an argument must fit instead of wrapping.
    const std::string expected = integerTypeName(std::is_signed_v<T>, sizeof(T) * 8);
    if (value.is_number_unsigned()) {
      auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail(argumentError(command, key, "invalid value: integer `" + describeNumber(value) + "`, expected " + expected));
      }
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      auto number = value.get<std::int64_t>();
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return fail(argumentError(command, key, "invalid value: integer `" + describeNumber(value) + "`, expected " + expected));
      }
      return static_cast<T>(number);
    }
    if (value.is_number_float()) {
      return fail(argumentError(command, key, "invalid type: floating point `" + describeNumber(value) + "`, expected " + expected));
    }
    // The JSON reader would take true and false as 1 and 0.
    if (value.is_boolean()) {
      return fail(argumentError(command, key, std::string("invalid type: boolean `") + (value.get<bool>() ? "true" : "false") +
                                                  "`, expected " + expected));
    }
    try {
      return value.get<T>();  // not a number: the reader's type error
    } catch (const std::exception& error) {
      return fail(argumentError(command, key, jsonReaderText(error)));
    }
  } else {
    try {
      return value.get<T>();
    } catch (const std::exception& error) {
      return fail(argumentError(command, key, jsonReaderText(error)));
    }
  }
}

}  // namespace detail

// The required argument `key` as a T (anything nlohmann can convert to).
template <typename T>
Result<T> readArg(std::string_view command, const host::Body& payload, std::string_view key) {
  auto found = detail::findArg(command, payload, key);
  if (!found) return fail(found.error());
  if (!*found) return fail(argumentError(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  return detail::convertArg<T>(command, key, **found);
}

template <typename T>
Result<T> readArg(const host::Invocation& call, std::string_view key) {
  return readArg<T>(call.command, call.payload, key);
}

// An optional argument: absent or null gives nullopt.
template <typename T>
Result<std::optional<T>> readOptionalArg(std::string_view command, const host::Body& payload, std::string_view key) {
  auto found = detail::findArg(command, payload, key);
  if (!found) return fail(found.error());
  if (!*found || (*found)->is_null()) return std::optional<T>();
  auto value = detail::convertArg<T>(command, key, **found);
  if (!value) return fail(value.error());
  return std::optional<T>(std::move(*value));
}

template <typename T>
Result<std::optional<T>> readOptionalArg(const host::Invocation& call, std::string_view key) {
  return readOptionalArg<T>(call.command, call.payload, key);
}

}  // namespace pelmo::bridge

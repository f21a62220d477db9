#pragma once
// Decoding structured command arguments (option records, tagged forms) member by member, with
// the JSON reader's wording for wrong types: "invalid type: string \"yes\", expected a
// boolean". The argument readers (args.h) put the bridge's argument-error frame around them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/host/types.h>
#include <pelmo/support/result.h>

namespace pelmo::bridge::decode {

// How the value shows in an error: `string "x"`, "boolean `true`", "integer `5`",
// "floating point `1.5`", "null", "sequence" or "map".
std::string describe(const host::Json& value);
// "invalid type: <describe(value)>, expected <expected>".
std::string invalidType(const host::Json& value, std::string_view expected);

// A member of an object, or nullptr when absent.
const host::Json* member(const host::Json& object, std::string_view key);

// Members of an options object. "Nullable" readers take null as absent; the others refuse it.
Result<std::optional<std::string>> nullableString(const host::Json& object, std::string_view key);
Result<std::optional<bool>> optionalBool(const host::Json& object, std::string_view key);
// A boolean member that is false when absent.
Result<bool> flag(const host::Json& object, std::string_view key);
Result<std::optional<std::vector<std::string>>> optionalStrings(const host::Json& object, std::string_view key);
// An integer that fits [minimum, maximum].
Result<std::optional<std::int64_t>> optionalInteger(const host::Json& object, std::string_view key,
                                                    std::int64_t minimum, std::int64_t maximum,
                                                    std::string_view expected, bool nullable = false);
// A string member that must be one of `variants` (exact); the error names the given text and
// the expected ones: "unknown variant `x`, expected one of `a`, `b`".
Result<std::optional<std::string>> optionalVariant(const host::Json& object, std::string_view key,
                                                   const std::vector<std::string_view>& variants, bool nullable);
std::string unknownVariant(std::string_view given, const std::vector<std::string_view>& variants);

Result<std::string> string(const host::Json& value);
Result<void> isObject(const host::Json& value, std::string_view expected);

}  // namespace pelmo::bridge::decode

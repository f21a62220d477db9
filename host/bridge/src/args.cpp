/*
 * Builds the texts of argument errors and looks up one argument in a call's payload for the
 * argument readers. The lookup tells three outcomes apart: an error for a bytes payload, a null
 * pointer for an absent argument, and a pointer to the value. That pointer points into the
 * payload, so it is good only while the payload stays alive and unchanged.
 */
#include <pelmo/bridge/args.h>

#include "request.h"

namespace pelmo::bridge {

std::string argumentError(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

std::string argumentError(const host::Invocation& call, std::string_view key, std::string_view cause) {
  return argumentError(call.command, key, cause);
}

namespace detail {

Result<const host::Json*> findArg(std::string_view command, const host::Body& payload, std::string_view key) {
  const auto* json = std::get_if<host::Json>(&payload);
  if (!json) {
    return fail(argumentError(command, key,
                              "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                  " but the IPC call used a bytes payload"));
  }
  // JSON that is no object, such as a bare array, counts as an absent argument and not as an
  // error; the caller decides whether absence is allowed.
  if (!json->is_object()) return static_cast<const host::Json*>(nullptr);
  auto found = json->find(key);
  if (found == json->end()) return static_cast<const host::Json*>(nullptr);
  return &*found;
}

std::string jsonReaderText(const std::exception& error) { return jsonErrorText(error); }

std::string integerTypeName(bool isSigned, int bits) { return (isSigned ? "i" : "u") + std::to_string(bits); }

std::string describeNumber(const host::Json& value) { return value.dump(); }

const host::Json* findUnrepresentableNumber(const host::Json& value) {
  // Iterative: argument values come from the page and may be deep.
  std::vector<const host::Json*> pending{&value};
  while (!pending.empty()) {
    const host::Json* current = pending.back();
    pending.pop_back();
    if (current->is_number_float()) {
      double number = current->get<double>();
      if (!(number > -2147483649.0 && number < 2147483648.0)) return current;
    } else if (current->is_structured()) {
      for (const auto& member : *current) pending.push_back(&member);
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace pelmo::bridge

#pragma once
// A fast reader of JSON text into nlohmann's ordered value. nlohmann's own parser spends most of
// a small message's time in its lexer; this one lexes with RapidJSON and builds the same value.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelmo::json {

struct FastReadLimits {
  std::size_t maxDepth = 512;          // nested arrays and objects
  std::size_t maxObjectMembers = 1000;  // members of any one object, duplicates counted
};

// The value nlohmann::ordered_json::parse would give for `text`, member order and number kinds
// (unsigned, signed, floating) included. Gives nothing when the text is not JSON, when it passes
// a limit, and for the few rare forms this reader leaves to nlohmann's parser (a NUL byte, an
// escaped low surrogate, a leading byte-order mark, a number out of the double's range): the
// caller then parses with nlohmann, which also words the error.
std::optional<nlohmann::ordered_json> readFast(std::string_view text, FastReadLimits limits = {});

}  // namespace pelmo::json

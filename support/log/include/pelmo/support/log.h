#pragma once
// The program's diagnostic records. Nothing is kept unless a sink is installed: the shipped
// program installs none, and a record then costs one atomic load. A deployment that turns on
// the support log installs its sink once at start-up.
//
// Records never carry an invoke key, page content or an address's query string: callers
// write what support needs to know, not what a page sent.

#include <functional>
#include <string_view>

namespace pelmo::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

// Receives every record at or above the sink's level. Called on whichever thread wrote the
// record, one record at a time; it must not throw and must not write records itself.
using Sink = std::function<void(Level level, std::string_view message)>;

// Replaces the sink (an empty one removes it). Records at or above `minimum` reach it.
void setSink(Sink sink, Level minimum = Level::Info);
void removeSink();

// Whether a record at `level` would reach a sink: test it before composing costly text.
bool enabled(Level level);

void write(Level level, std::string_view message);
inline void debug(std::string_view message) { write(Level::Debug, message); }
inline void info(std::string_view message) { write(Level::Info, message); }
inline void warning(std::string_view message) { write(Level::Warning, message); }
inline void error(std::string_view message) { write(Level::Error, message); }

}  // namespace pelmo::log

#pragma once
namespace kestrova::shell::browser {

// The browser's two orders: the engine's (most recent first) and by name.
enum class SortBy { recent, name };

}  // namespace kestrova::shell::browser

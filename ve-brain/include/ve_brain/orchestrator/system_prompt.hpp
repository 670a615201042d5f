#pragma once
// The assistant's standing instructions: the system message of every conversation.
#include <string_view>

namespace ve_brain {

// UTF-8, lines separated by line feeds, no final line feed, no placeholders.
std::string_view system_prompt() noexcept;

}  // namespace ve_brain

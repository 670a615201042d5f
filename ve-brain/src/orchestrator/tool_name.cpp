/*
 * Copies a name's bytes, without a terminating zero, into one reference-counted block; an empty
 * name gets no block and has size 0.
 */
#include "ve_brain/orchestrator/tool_name.hpp"

#include <cstring>

namespace ve_brain {

ToolName::ToolName(std::string_view name) : size_(name.size()) {
    if (name.empty()) return;
    std::shared_ptr<char[]> copy = std::make_shared_for_overwrite<char[]>(name.size());
    std::memcpy(copy.get(), name.data(), name.size());
    const char* const start = copy.get();
    bytes_ = std::shared_ptr<const char>(std::move(copy), start);
}

}  // namespace ve_brain

// Arbitrary bytes as a project document: reading fails cleanly or gives a
// project that writes and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_core/invariant.hpp"
#include "ve_core/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto project = ve_core::Project::from_json_bytes(std::span(data, size));
    if (!project.has_value()) return 0;
    auto text = ve_core::write_project_json(*project);
    // Invalid UTF-8 in a path is the one value a read project may hold and not write.
    if (!text.has_value()) return 0;
    auto again = ve_core::read_project_json(*text);
    if (!again.has_value()) ve_core::invariant_failed("written project does not read back: " + again.error().text());
    if (ve_core::write_project_json(*again).value() != *text) ve_core::invariant_failed("project text changed on rewrite");
    return 0;
}

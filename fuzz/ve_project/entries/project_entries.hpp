#pragma once
// Entry points of the project module's fuzz targets; each also runs as a seeded
// mutation test in ve_project_tests. A broken property throws.
#include <cstddef>
#include <cstdint>

namespace ve_project::fuzz {

// Bytes given as a project document from a file or a peer. The engine refuses them,
// or the reader fails with a text, or a project comes back that the whole-project
// writer stores and the reader reads again.
void project_from_vesk_bytes_entry(const std::uint8_t* data, std::size_t size);

}  // namespace ve_project::fuzz

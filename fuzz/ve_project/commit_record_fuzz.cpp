// Arbitrary bytes as a commit object: the check refuses them cleanly, or the
// record it gives archives and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_core/invariant.hpp"
#include "ve_project/version/commit_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = ve_project::deserialize_commit_record(std::span(data, size));
    if (!record.has_value()) return 0;
    auto bytes = ve_project::serialize_commit_record(*record);
    if (!bytes.has_value()) ve_core::invariant_failed("read commit does not archive: " + bytes.error().text());
    auto again = ve_project::deserialize_commit_record(*bytes);
    if (!again.has_value()) ve_core::invariant_failed("archived commit does not read back: " + again.error().text());
    if (!(*again == *record)) ve_core::invariant_failed("commit changed on rewrite");
    return 0;
}

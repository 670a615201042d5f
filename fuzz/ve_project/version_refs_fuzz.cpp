// Arbitrary bytes as the text of HEAD, of a branch reference, and as a name:
// HEAD always opens on a valid branch, a reference parses to a hash whose
// text reads back to it, and the name checks agree with each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_core/invariant.hpp"
#include "ve_project/version/branch_name.hpp"
#include "ve_project/version/repository.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace ve_project;

    std::string branch = branch_from_head_text(text);
    if (!is_valid_branch_name(branch)) ve_core::invariant_failed("HEAD opened on an invalid branch name");

    if (auto hash = parse_reference_text(text); hash.has_value()) {
        auto again = parse_object_hash(hash_to_hex(*hash));
        if (!again.has_value() || *again != *hash) ve_core::invariant_failed("reference hash does not read back");
    }

    bool valid_branch = is_valid_branch_name(text);
    bool valid_id = is_valid_pull_request_id(text);
    if (valid_branch && text.find('/') == std::string_view::npos && !valid_id) {
        ve_core::invariant_failed("a one-segment branch name is refused as an id");
    }
    if (valid_id && text.size() <= max_branch_name_bytes && !valid_branch) {
        ve_core::invariant_failed("a short id is refused as a branch name");
    }
    if (valid_branch) {
        if (text.find("//") != std::string_view::npos || text.back() == '/') {
            ve_core::invariant_failed("a name with an empty segment is accepted");
        }
        if (text.front() == '.' || text.find("/.") != std::string_view::npos) {
            ve_core::invariant_failed("a segment begins with a dot");
        }
        std::string pr = "pr-1712345678-" + std::string(text);
        for (char& c : pr) c = c == '/' ? '-' : c;
        if (!is_valid_pull_request_id(pr)) ve_core::invariant_failed("an id made from a valid branch is refused");
    }
    return 0;
}

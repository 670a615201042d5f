/*
 * Gives a folder one spelling by resolving links where possible, falling back to lexical clean-up
 * on error, and dropping trailing slashes while keeping a lone "/".
 */
#include "ve_project/session/canonical_folder.hpp"

#include <string>
#include <system_error>

namespace ve_project {

std::filesystem::path canonical_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
    if (ec) resolved = folder.lexically_normal();
    std::string text = std::move(resolved).native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(std::move(text));
}

}  // namespace ve_project

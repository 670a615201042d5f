#pragma once
// A synthesized scene document made self-contained and locked down before it
// leaves the engine: the logo and reference-image tokens become data URLs, and a
// Content-Security-Policy element goes into the head, so the off-screen renderer
// loads nothing from the network, runs only inline script and style, and
// submits nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ve_ffi::demo {

inline constexpr std::string_view logo_token = "__KESTROVA_LOGO__";

// "__KESTROVA_REFERENCE_{n}__", numbered from 1.
std::string reference_token(std::size_t number);

inline constexpr std::string_view policy_element =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data: blob:; "
    "style-src 'unsafe-inline'; script-src 'unsafe-inline'; font-src data:; connect-src 'none'; "
    "media-src data: blob:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'\">";
static_assert(policy_element.size() == 281);

// Largest image turned into a data URL (a file of exactly this size is accepted).
inline constexpr std::uint64_t max_image_bytes = 8'388'608;

// Replacements stop once the replaced document would grow past this, so a reply
// repeating a token thousands of times cannot exhaust memory; the policy element
// comes on top.
inline constexpr std::size_t default_scene_document_limit = std::size_t{256} << 20;
// The limit in force (tests lower it through testing::ScopedSceneDocumentLimit).
std::size_t scene_document_limit() noexcept;

// A data URL of a PNG, JPEG, WebP or GIF file (by its extension, any ASCII case)
// of at most max_image_bytes; nothing for anything else, a missing or unreadable
// file, or something that is not a regular file once links are followed.
std::optional<std::string> image_data_url(const std::filesystem::path& path);

// A token and what every occurrence of it becomes.
struct TokenImage {
    std::string token;
    std::string url;
};

// Replaces the tokens pass by pass in the given order (each pass left to right,
// non-overlapping, as plain text substitution) while the replaced document stays
// within `limit`, then inserts the policy element (see policy_insertion_point).
// The output is built in one pass into a buffer of its final size.
std::string finish_with_images(std::string document, std::span<const TokenImage> images, std::size_t limit);

// Where the policy element goes: after the ">" that ends the first whole "<head"
// tag (ASCII case ignored; the name ends at ">", "/" or ASCII white space), else
// after the one ending the first whole "<html" tag, else at the start.
std::size_t policy_insertion_point(std::string_view document) noexcept;

// The logo (an absolute path, or one inside `repo_path` that no link takes out of
// it: such a logo is skipped and logged) replaces "__KESTROVA_LOGO__",
// reference image i replaces the token numbered i; an image that gives no data URL
// leaves its tokens as they are. Never fails.
std::string finish_scene_html(std::string document, const std::optional<std::string>& logo, std::string_view repo_path,
                              std::span<const std::string> reference_images);

}  // namespace ve_ffi::demo

namespace ve_ffi::testing {

// Lowers (or raises) the finished-document limit while the object lives.
class ScopedSceneDocumentLimit {
public:
    explicit ScopedSceneDocumentLimit(std::size_t limit);
    ~ScopedSceneDocumentLimit();
    ScopedSceneDocumentLimit(const ScopedSceneDocumentLimit&) = delete;
    ScopedSceneDocumentLimit& operator=(const ScopedSceneDocumentLimit&) = delete;

private:
    std::size_t previous_;
};

}  // namespace ve_ffi::testing

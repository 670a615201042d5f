#include "ve_ffi/demo/scene_finishing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "ve_core/base64.hpp"
#include "ve_core/debug_string.hpp"
#include "ve_core/fs/confined_root.hpp"
#include "ve_core/log.hpp"

namespace ve_ffi::demo {
namespace {

std::atomic<std::size_t> document_limit{default_scene_document_limit};

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string_view> mime_type_of(const std::filesystem::path& path) {
    // A name such as ".png" has no extension, as the platform's path rules say.
    const std::string ext = path.filename().extension().string();
    if (ext.size() < 2) return std::nullopt;
    std::string lower;
    for (char c : std::string_view(ext).substr(1)) lower += ascii_lower(c);
    if (lower == "png") return "image/png";
    if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
    if (lower == "webp") return "image/webp";
    if (lower == "gif") return "image/gif";
    return std::nullopt;
}

bool is_ascii_white_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The first "<name" (ASCII case ignored) that is a whole tag name, or npos.
std::size_t find_tag(std::string_view doc, std::string_view name) noexcept {
    const std::size_t n = name.size();
    for (std::size_t at = doc.find('<'); at != std::string_view::npos; at = doc.find('<', at + 1)) {
        if (doc.size() - at < n + 2) return std::string_view::npos;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) same = ascii_lower(doc[at + 1 + i]) == name[i];
        if (!same) continue;
        const char next = doc[at + 1 + n];
        if (next == '>' || next == '/' || is_ascii_white_space(next)) return at;
    }
    return std::string_view::npos;
}

// A token occurrence chosen for replacement, in the document's own positions.
struct Hit {
    std::size_t at;
    std::size_t length;
    const std::string* url;
};

// The logo's file: an absolute path as given (the user's own choice), a relative
// one inside the repository, through links only while they stay inside it.
std::optional<std::filesystem::path> logo_path(const std::string& logo, std::string_view repo_path) {
    const std::filesystem::path given(logo);
    if (given.is_absolute()) return given;
    auto root = ve_core::fs::ConfinedRoot::open(std::filesystem::path(repo_path));
    if (!root) return std::nullopt;
    if (auto inside = root->resolve(given)) return inside;
    struct stat st {};
    if (::lstat((root->path() / given).c_str(), &st) == 0) {
        ve_core::log::logger("ve_ffi::demo")
            .warn("the logo {} is not embedded: it leads outside the repository", ve_core::debug_quote(logo));
    }
    return std::nullopt;
}

}  // namespace

std::size_t scene_document_limit() noexcept { return document_limit.load(std::memory_order_relaxed); }

std::string reference_token(std::size_t number) {
    return "__KESTROVA_REFERENCE_" + std::to_string(number) + "__";
}

std::optional<std::string> image_data_url(const std::filesystem::path& path) {
    const auto mime = mime_type_of(path);
    if (!mime) return std::nullopt;
    auto bytes = ve_core::fs::read_regular_file(path, max_image_bytes, true);
    if (!bytes.has_value()) return std::nullopt;
    std::string url;
    url.reserve(5 + mime->size() + 8 + ve_core::base64::encoded_size(bytes->size()));
    url += "data:";
    url += *mime;
    url += ";base64,";
    ve_core::base64::encode_append(
        url, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return url;
}

std::size_t policy_insertion_point(std::string_view document) noexcept {
    for (std::string_view name : {std::string_view("head"), std::string_view("html")}) {
        const std::size_t tag = find_tag(document, name);
        if (tag == std::string_view::npos) continue;
        const std::size_t close = document.find('>', tag);
        if (close != std::string_view::npos) return close + 1;
    }
    return 0;
}

std::string finish_with_images(std::string document, std::span<const TokenImage> images, std::size_t limit) {
    // The passes are worked out on the original text: a data URL holds no "_",
    // so a token found after earlier passes is one found in the original that
    // does not overlap an occurrence already replaced.
    std::vector<Hit> hits;
    std::size_t size = document.size();
    bool full = false;
    for (const TokenImage& image : images) {
        if (full || image.token.empty()) continue;
        std::vector<Hit> pass;
        auto earlier = hits.begin();
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = document.find(image.token, from);
            if (at == std::string::npos) break;
            const std::size_t end = at + image.token.size();
            while (earlier != hits.end() && earlier->at + earlier->length <= at) ++earlier;
            if (earlier != hits.end() && earlier->at < end) {
                from = at + 1;
                continue;
            }
            const std::size_t grown = size - image.token.size() + image.url.size();
            if (grown > limit) {
                full = true;
                break;
            }
            size = grown;
            pass.push_back(Hit{at, image.token.size(), &image.url});
            from = end;
        }
        if (pass.empty()) continue;
        std::vector<Hit> merged;
        merged.reserve(hits.size() + pass.size());
        std::merge(hits.begin(), hits.end(), pass.begin(), pass.end(), std::back_inserter(merged),
                   [](const Hit& a, const Hit& b) { return a.at < b.at; });
        hits = std::move(merged);
    }

    // Tokens hold no "<" or ">" and data URLs no "<", ">" or "_", so the tag search
    // gives the same place in the original as in the replaced text.
    const std::size_t insert_at = policy_insertion_point(document);
    std::string out;
    out.reserve(size + policy_element.size());
    std::size_t copied = 0;
    bool inserted = false;
    auto copy_to = [&](std::size_t end) {
        if (!inserted && insert_at <= end) {
            out.append(document, copied, insert_at - copied);
            out += policy_element;
            copied = insert_at;
            inserted = true;
        }
        out.append(document, copied, end - copied);
        copied = end;
    };
    for (const Hit& hit : hits) {
        copy_to(hit.at);
        out += *hit.url;
        copied = hit.at + hit.length;
    }
    copy_to(document.size());
    return out;
}

std::string finish_scene_html(std::string document, const std::optional<std::string>& logo, std::string_view repo_path,
                              std::span<const std::string> reference_images) {
    std::vector<TokenImage> images;
    // An image is read only when its token occurs: the result is the same, and a
    // scene that shows no logo costs no 8 MiB read.
    auto add = [&](std::string token, const std::filesystem::path& path) {
        if (document.find(token) == std::string::npos) return;
        if (auto url = image_data_url(path)) images.push_back(TokenImage{std::move(token), std::move(*url)});
    };
    if (logo.has_value() && document.find(logo_token) != std::string::npos) {
        if (auto path = logo_path(*logo, repo_path)) add(std::string(logo_token), *path);
    }
    for (std::size_t i = 0; i < reference_images.size(); ++i) add(reference_token(i + 1), reference_images[i]);
    return finish_with_images(std::move(document), images, scene_document_limit());
}

}  // namespace ve_ffi::demo

namespace ve_ffi::testing {

ScopedSceneDocumentLimit::ScopedSceneDocumentLimit(std::size_t limit)
    : previous_(demo::document_limit.exchange(limit)) {}

ScopedSceneDocumentLimit::~ScopedSceneDocumentLimit() { demo::document_limit.store(previous_); }

}  // namespace ve_ffi::testing

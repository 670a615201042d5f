// Arbitrary scene documents through the finishing: with any mix of images the
// result is the document after the plain-text replacements, 281 bytes longer,
// with the policy element at the place the tag search names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ve_ffi/demo/scene_finishing.hpp"

namespace {

using ve_ffi::demo::TokenImage;

std::string replaced_pass_by_pass(std::string doc, const std::vector<TokenImage>& images) {
    for (const auto& image : images) {
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = doc.find(image.token); at != std::string::npos; at = doc.find(image.token, from)) {
            out.append(doc, from, at - from);
            out += image.url;
            from = at + image.token.size();
        }
        out.append(doc, from);
        doc = std::move(out);
    }
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (256u << 10)) return 0;
    // The first byte picks which of the logo and three reference images have a data URL.
    const std::uint8_t mask = data[0];
    const std::string document(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<TokenImage> images;
    if (mask & 1) images.push_back({std::string(ve_ffi::demo::logo_token), "data:image/png;base64,TE9HTw=="});
    for (std::size_t i = 1; i <= 3; ++i) {
        if (mask & (1u << i)) {
            images.push_back({ve_ffi::demo::reference_token(i), "data:image/gif;base64,UjE" + std::to_string(i)});
        }
    }
    const std::string replaced = replaced_pass_by_pass(document, images);
    const std::string out = ve_ffi::demo::finish_with_images(document, images, std::size_t{1} << 30);
    if (out.size() != replaced.size() + ve_ffi::demo::policy_element.size()) std::abort();
    const std::size_t at = ve_ffi::demo::policy_insertion_point(replaced);
    if (out.compare(0, at, replaced, 0, at) != 0) std::abort();
    if (out.compare(at, ve_ffi::demo::policy_element.size(), ve_ffi::demo::policy_element) != 0) std::abort();
    if (out.compare(at + ve_ffi::demo::policy_element.size(), std::string::npos, replaced, at) != 0) std::abort();
    // The whole finishing over a document with no images available.
    const std::string plain = ve_ffi::demo::finish_scene_html(document, std::nullopt, "/nonexistent", {});
    if (plain.size() != document.size() + ve_ffi::demo::policy_element.size()) std::abort();
    return 0;
}

// Arbitrary bytes as a director reply and as a synthesis reply: the storyboard
// reader and the document cut give a value or an error text, never a crash, and
// what they give back holds to its own rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/synth.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto scenes = ve_brain::demo::parse_storyboard(text);
    if (scenes.has_value() && scenes->empty()) ve_core::invariant_failed("a storyboard without scenes was accepted");
    if (!scenes.has_value() && scenes.error().empty()) ve_core::invariant_failed("storyboard failure without text");

    auto html = ve_brain::demo::extract_html_document(text);
    if (html.has_value()) {
        if (html->size() < 7 || text.find(*html) == std::string_view::npos) {
            ve_core::invariant_failed("the document is not a span of the reply");
        }
        if (html->front() != '<' || html->back() != '>') ve_core::invariant_failed("the document is cut badly");
    } else {
        const auto line = ve_brain::demo::extract_failure_line(1, html.error(), text);
        if (!ve_core::utf8::is_valid(line)) ve_core::invariant_failed("the failure line is not valid text");
    }
    return 0;
}

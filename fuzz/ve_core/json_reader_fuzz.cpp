// Arbitrary bytes through the JSON reader: as a free value, as a skipped value,
// as typed lists, and back through the writers, which must give text that
// reads as the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_core/invariant.hpp"
#include "ve_core/json/primitives.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

using namespace ve_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto value = parse_value(input);
    auto skipped = read_document(input, [](Reader& r) { return r.skip_value(); });
    // Typed lists reserve room from a look-ahead count of the raw bytes: a
    // list of strings reads as the tree reader reads it, and a list the tree
    // reader refuses is refused.
    auto strings = read_document(input, [](Reader& r) { return read_json_string_list(r); });
    if (strings.has_value()) {
        if (!value.has_value() || !value->is_array() || value->as_array().size() != strings->size()) {
            ve_core::invariant_failed("a typed list read what the tree reader did not");
        }
        for (std::size_t i = 0; i < strings->size(); ++i) {
            const Value& item = value->as_array()[i];
            if (!item.is_string() || item.as_string() != (*strings)[i]) ve_core::invariant_failed("typed list differs");
        }
    }
    (void)read_document(input, [](Reader& r) { return read_json_f64_pair_list(r); });
    // Whatever reads as a value also skips.
    if (value.has_value() && !skipped.has_value()) ve_core::invariant_failed("skip refused a readable document");
    if (!value.has_value()) {
        if (value.error().text().empty()) ve_core::invariant_failed("error without text");
        return 0;
    }
    for (const std::string& text : {write_compact(*value), write_pretty(*value)}) {
        auto again = parse_value(text);
        if (!again.has_value() || !(*again == *value)) ve_core::invariant_failed("written value does not read back");
    }

    // Typed readers over the same bytes must fail cleanly or succeed.
    Reader r(input);
    (void)r.read_f32();
    Reader r2(input);
    (void)r2.read_i128();
    Reader r3(input);
    (void)r3.read_timestamp();
    return 0;
}

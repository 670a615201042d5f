// Arbitrary bytes through the JSON reader: as a free value, as a skipped value,
// and back through the writers, which must give text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_core/invariant.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

using namespace ve_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto value = parse_value(input);
    auto skipped = read_document(input, [](Reader& r) { return r.skip_value(); });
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

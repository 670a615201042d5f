#pragma once
// A document stand-in for state tests: an arena and a live lifecycle, so that states
// can read values, register child containers and hand out child references.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "vesk/containers/doc_access.hpp"
#include "vesk/primitives/byte_span.hpp"

namespace vesk::testing {

class FakeDoc : public DocLifecycle {
protected:
    void on_last_handle_released() noexcept override {}
};

struct TestDoc {
    TestDoc() : handle(DocHandle::adopt(std::make_shared<FakeDoc>())), access{arena, handle.downgrade()} {}
    DocArena arena;
    DocHandle handle;
    DocAccess access;
};

inline std::string hex(ByteSpan bytes) { return fmt::format("{:02X}", fmt::join(bytes, " ")); }

inline ByteVec unhex(const std::string& text) {
    ByteVec out;
    for (std::size_t i = 0; i + 1 < text.size() + 1; ) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

}  // namespace vesk::testing

#pragma once
// The name a tool executor's answer carries. Dispatch answers most calls with
// a name from its own tables, which last as long as the program: such a name
// is only viewed, so the answer costs nothing for it. An unknown name shares
// the answer's error text, which holds its bytes; any other name is copied once
// and shared by copies of the answer.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace ve_brain {

class ToolName {
public:
    ToolName() noexcept = default;
    ToolName(std::string_view name);
    ToolName(const std::string& name) : ToolName(std::string_view(name)) {}
    ToolName(const char* name) : ToolName(std::string_view(name)) {}

    // A name that outlives every answer (a literal, a table entry): viewed, never copied.
    static ToolName lasting(std::string_view name) noexcept {
        return ToolName(std::shared_ptr<const char>(std::shared_ptr<const char>(), name.data()), name.size());
    }
    // `size` bytes at `bytes`, whose owner keeps them alive (a text holding the name).
    static ToolName within(std::shared_ptr<const char> bytes, std::size_t size) noexcept {
        return ToolName(std::move(bytes), size);
    }

    std::string_view view() const noexcept { return {bytes_.get(), size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    friend bool operator==(const ToolName& a, const ToolName& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const ToolName& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const ToolName& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const ToolName& a, const char* b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const ToolName& name) { return out << name.view(); }

private:
    ToolName(std::shared_ptr<const char> bytes, std::size_t size) noexcept : bytes_(std::move(bytes)), size_(size) {}

    std::shared_ptr<const char> bytes_;
    std::size_t size_ = 0;
};

}  // namespace ve_brain

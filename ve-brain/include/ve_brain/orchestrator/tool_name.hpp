#pragma once
// The name a tool executor's answer carries. Dispatch answers most calls with
// a name from its own tables, which last as long as the program: such a name
// is only viewed, so the answer costs nothing for it. Any other name (one the
// model made up) is held as text.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace ve_brain {

class ToolName {
public:
    ToolName() noexcept = default;
    ToolName(std::string name) noexcept : held_(std::move(name)) {}
    ToolName(std::string_view name) : held_(name) {}
    ToolName(const char* name) : held_(name) {}

    // A name that outlives every answer (a literal, a table entry): viewed, never copied.
    static ToolName lasting(std::string_view name) noexcept {
        ToolName out;
        out.lasting_ = name;
        out.is_lasting_ = true;
        return out;
    }

    std::string_view view() const noexcept { return is_lasting_ ? lasting_ : std::string_view(held_); }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return view().empty(); }

    friend bool operator==(const ToolName& a, const ToolName& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const ToolName& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const ToolName& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const ToolName& a, const char* b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const ToolName& name) { return out << name.view(); }

private:
    std::string held_;
    std::string_view lasting_;
    bool is_lasting_ = false;
};

}  // namespace ve_brain

#pragma once
// The checklist the assistant publishes with its set_plan tool. The steps are
// read from the tool's arguments after the turn loop has parsed them, so
// failures carry no position.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/json/record.hpp"
#include "ve_core/json/source.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

struct PlanStepStatus {
    enum Kind : std::uint8_t { pending, in_progress, completed };
    static constexpr std::string_view names[] = {"pending", "in_progress", "completed"};

    Kind kind = pending;

    // A name, or an object whose one member is the name with the value null.
    static ve_core::json::Result<PlanStepStatus> from_value(ve_core::json::Value value);
    // The exact name; any other fails as an unknown variant.
    static ve_core::json::Result<PlanStepStatus> from_name(std::string_view name);
    std::string_view name() const { return names[kind]; }
    friend bool operator==(const PlanStepStatus&, const PlanStepStatus&) = default;
};

struct PlanStep {
    std::string content;
    std::string active_form;  // the step's wording while it is in progress; empty when not given
    PlanStepStatus status;

    // The `steps` argument: an array of steps, each an object or an array
    // [content, active_form, status]. The value is taken over.
    static ve_core::json::Result<std::vector<PlanStep>> list_from_value(ve_core::json::Value steps);
    static const ve_core::json::RecordDescription<PlanStep>& record_description();
    friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

// The set_plan tool's arguments.
struct Plan {
    std::vector<PlanStep> steps;

    static ve_core::json::Result<Plan> from_value(ve_core::json::Value arguments);
    static const ve_core::json::RecordDescription<Plan>& record_description();
    friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace ve_brain

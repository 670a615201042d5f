/*
 * Reads plans and their steps from JSON values through record descriptions, which list each type's
 * fields. The three readers that take a value wrap it in a ValueSource, fill a local object and
 * return either that or the reader's error, so a caller never sees a half-filled plan. StepKind
 * ties the description of a step into both the bare list and the Plan record.
 */
#include "ve_brain/orchestrator/plan.hpp"

#include "ve_core/json/kinds.hpp"
#include "ve_core/json/value_source.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;

struct StatusKind {
    static json::Result<void> read(json::Source& s, PlanStepStatus& out) {
        auto index = s.read_variant(PlanStepStatus::names);
        if (!index) return ve_core::unexpected(index.error());
        // The index found in names becomes the enum value directly, so names and Kind must keep
        // the same order.
        out.kind = static_cast<PlanStepStatus::Kind>(*index);
        return {};
    }
    static void write(json::Writer& w, const PlanStepStatus& v) { w.string(v.name()); }
    static bool is_empty(const PlanStepStatus&) { return false; }
};

using StepKind = json::RecordKind<PlanStep, &PlanStep::record_description>;

}  // namespace

json::Result<PlanStepStatus> PlanStepStatus::from_value(json::Value value) {
    json::ValueSource source(value);
    PlanStepStatus out;
    auto r = StatusKind::read(source, out);
    if (!r) return ve_core::unexpected(r.error());
    return out;
}

json::Result<PlanStepStatus> PlanStepStatus::from_name(std::string_view name) {
    // Going through a JSON value makes a plain name pass the same check as one read from a plan.
    return from_value(json::Value(name));
}

const json::RecordDescription<PlanStep>& PlanStep::record_description() {
    using S = PlanStep;
    // Static, as the returned description is built on this array and handed out by reference. Only
    // active_form is marked Defaulted.
    static const json::Field<S> fields[] = {
        json::field<S, &S::content, k::String>("content"),
        json::field<S, &S::active_form, k::String>("active_form", json::Presence::Defaulted),
        json::field<S, &S::status, StatusKind>("status"),
    };
    static const json::RecordDescription<S> description{"PlanStep", fields};
    return description;
}

// Takes the bare array of steps, whereas Plan::from_value expects an object with the array under
// "steps".
json::Result<std::vector<PlanStep>> PlanStep::list_from_value(json::Value steps) {
    json::ValueSource source(steps);
    std::vector<PlanStep> out;
    auto r = k::List<StepKind>::read(source, out);
    if (!r) return ve_core::unexpected(r.error());
    return out;
}

const json::RecordDescription<Plan>& Plan::record_description() {
    using S = Plan;
    static const json::Field<S> fields[] = {
        json::field<S, &S::steps, k::List<StepKind>>("steps"),
    };
    static const json::RecordDescription<S> description{"Plan", fields};
    return description;
}

json::Result<Plan> Plan::from_value(json::Value arguments) {
    json::ValueSource source(arguments);
    Plan out;
    auto r = json::read_record(source, out, record_description());
    if (!r) return ve_core::unexpected(r.error());
    return out;
}

}  // namespace ve_brain

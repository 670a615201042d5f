/*
 * Builds the JSON descriptions of the assistant's tools from the catalogue table and picks out
 * those offered to the model. Each table row becomes an entry through push_tool or
 * push_tool_without_params, with schema_of turning the row's parameters into JSON Schema
 * fragments. The entries are then filtered by name against launch_tool_names, keeping table order.
 * The filtered list and its serialised text are each built once, on first use, and shared from
 * then on. Mistakes in the table, such as a repeated parameter name or an empty choice, trip an
 * invariant while the entries are built.
 */
#include "ve_brain/tool_catalogue.hpp"

#include <algorithm>
#include <utility>

#include "ve_core/invariant.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"

namespace ve_brain {

using ve_core::json::Array;
using ve_core::json::Object;
using ve_core::json::Value;

namespace {

// The free value's objects keep their members in byte order of the keys, which
// is the order the model has always been sent; insertion order does not matter.
void put(Object& object, std::string_view key, Value value) {
    object.insert_or_assign(std::string(key), std::move(value));
}

Value described(std::string_view description, std::string_view type) {
    Object schema;
    put(schema, "description", description);
    put(schema, "type", type);
    return schema;
}

Value text_array(std::span<const std::string_view> texts) {
    Array array;
    array.reserve(texts.size());
    for (std::string_view text : texts) array.emplace_back(text);
    return array;
}

// The span points at the list's own array and does not keep it alive, so it may be used within the
// call but not stored beyond the life of the list.
std::span<const std::string_view> as_span(std::initializer_list<std::string_view> list) {
    return {list.begin(), list.size()};
}

// A string limited to the given values, without a description. It serves as the element type of a
// choice list, and also stands alone for UndescribedChoice.
Value choice_items(std::span<const std::string_view> values) {
    VE_INVARIANT(!values.empty(), "a choice needs at least one value");
    Object items;
    put(items, "enum", text_array(values));
    put(items, "type", "string");
    return items;
}

Value list_of(std::string_view description, Value items) {
    Object schema;
    put(schema, "description", description);
    put(schema, "items", std::move(items));
    put(schema, "type", "array");
    return schema;
}

Value only_type(std::string_view type) {
    Object object;
    put(object, "type", type);
    return object;
}

// Declared ahead because it and properties_of call each other: a step list has fields, and each
// field is a parameter with a schema of its own.
Value schema_of(const ToolParam& param);

Object properties_of(std::initializer_list<ToolParam> params) {
    Object properties;
    for (const ToolParam& param : params) {
        // emplace leaves an existing key alone and reports it, which makes a repeated name
        // detectable; put would silently overwrite the first parameter.
        bool inserted = properties.emplace(std::string(param.name), schema_of(param)).second;
        VE_INVARIANT(inserted, "a tool names one parameter twice");
    }
    return properties;
}

// Names keep the order of the table, unlike the properties, which are sorted by key. For the
// fields content, active_form and status of a set_plan step this gives ["content", "status"],
// since active_form is optional.
std::vector<std::string_view> required_of(std::initializer_list<ToolParam> params) {
    std::vector<std::string_view> names;
    for (const ToolParam& param : params) {
        if (param.need == Need::Required) names.push_back(param.name);
    }
    return names;
}

// Chooses the schema by the parameter's form. Choices are read for the three choice forms and
// fields for StepList; on other forms they are ignored.
Value schema_of(const ToolParam& param) {
    switch (param.form) {
    case ParamForm::Text: return string_param(param.description);
    case ParamForm::Number: return number_param(param.description);
    case ParamForm::Flag: return bool_param(param.description);
    case ParamForm::Choice: return enum_param(param.description, param.choices);
    case ParamForm::TextList: return string_list_param(param.description);
    case ParamForm::ChoiceList:
        return list_of(param.description, choice_items(as_span(param.choices)));
    case ParamForm::ObjectList: return list_of(param.description, only_type("object"));
    case ParamForm::Object: return described(param.description, "object");
    case ParamForm::AnyValue: {
        // Without a "type" key JSON Schema accepts a value of any type, which is the point of this
        // form.
        Object schema;
        put(schema, "description", param.description);
        return schema;
    }
    case ParamForm::StepList: {
        // Each list element is an object with its own properties and required names, built in the
        // same way as the parameters of a whole tool.
        Object step;
        put(step, "properties", properties_of(param.fields));
        put(step, "required", text_array(required_of(param.fields)));
        put(step, "type", "object");
        return list_of(param.description, std::move(step));
    }
    case ParamForm::UndescribedChoice: return choice_items(as_span(param.choices));
    }
    // Each case returns, so this is reached just for a value that is none of the enumerators.
    ve_core::invariant_failed("unknown parameter form");
}

// Wraps a function description in the outer object with type "function". function_name reads the
// name back along the same path, function then name, so the two have to change together.
Value tool_entry(std::string_view name, std::string_view description, Object parameters) {
    Object function;
    put(function, "description", description);
    put(function, "name", name);
    put(function, "parameters", std::move(parameters));
    Object entry;
    put(entry, "function", std::move(function));
    put(entry, "type", "function");
    return entry;
}

// The tool name of a catalogue entry, or nothing when the entry is not shaped
// like one (such an entry is never offered).
std::string_view function_name(const Value& entry) {
    const Value* function = entry.find("function");
    const Value* name = function ? function->find("name") : nullptr;
    if (name == nullptr || !name->is_string()) return {};
    // The view points into the entry's own string, so it must not be used after the entry is moved
    // or destroyed.
    return name->as_string();
}

}  // namespace

Value string_param(std::string_view description) { return described(description, "string"); }

Value number_param(std::string_view description) { return described(description, "number"); }

Value bool_param(std::string_view description) { return described(description, "boolean"); }

Value string_list_param(std::string_view description) {
    return list_of(description, only_type("string"));
}

Value enum_param(std::string_view description, std::span<const std::string_view> values) {
    VE_INVARIANT(!values.empty(), "a choice needs at least one value");
    Object schema;
    put(schema, "description", description);
    put(schema, "enum", text_array(values));
    put(schema, "type", "string");
    return schema;
}

Value enum_param(std::string_view description, std::initializer_list<std::string_view> values) {
    return enum_param(description, as_span(values));
}

Value push_tool(std::string_view name, std::string_view description, Object properties,
                std::span<const std::string_view> required) {
    Object parameters;
    put(parameters, "properties", std::move(properties));
    // The list is written even when it is empty, as for a tool whose parameters are all optional.
    // push_tool_without_params leaves the key out, so the two give different JSON for a tool with
    // no parameters.
    put(parameters, "required", text_array(required));
    put(parameters, "type", "object");
    return tool_entry(name, description, std::move(parameters));
}

Value push_tool_without_params(std::string_view name, std::string_view description) {
    Object parameters;
    put(parameters, "properties", Object{});
    put(parameters, "type", "object");
    return tool_entry(name, description, std::move(parameters));
}

// Produces the whole catalogue in table order, including tools that are later filtered out.
std::vector<Value> build_tool_catalogue() {
    std::vector<Value> catalogue;
    catalogue.reserve(tool_catalogue_size);
    for (const CatalogueTool& tool : tool_catalogue_table()) {
        if (tool.shape == ToolShape::WithoutParams) {
            catalogue.push_back(push_tool_without_params(tool.name, tool.description));
            continue;
        }
        catalogue.push_back(push_tool(tool.name, tool.description, properties_of(tool.params),
                                      required_of(tool.params)));
    }
    return catalogue;
}

bool is_launch_tool(std::string_view name) {
    return std::ranges::find(launch_tool_names, name) != launch_tool_names.end();
}

namespace {

// Keeps the order of the catalogue, not that of launch_tool_names. The choice rests on the name
// alone; the Offer value of a table row is not read here, and a launch name with no matching entry
// is passed over without notice.
std::vector<Value> keep_launch_tools(std::vector<Value> catalogue) {
    std::vector<Value> kept;
    kept.reserve(launch_tool_names.size());
    for (Value& entry : catalogue) {
        // The name is looked up before the entry is moved, because the view it yields refers to
        // the entry's storage.
        if (is_launch_tool(function_name(entry))) kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace

void log_tool_surface(std::size_t count) {
    ve_core::log::logger("ve_brain::orchestrator").info("AI tool surface: {} tools enabled for launch", count);
}

// Does the same filtering as offered_tools but also logs the count, so each call leaves a log
// record.
std::vector<Value> apply_launch_filter(std::vector<Value> catalogue) {
    std::vector<Value> kept = keep_launch_tools(std::move(catalogue));
    log_tool_surface(kept.size());
    return kept;
}

const std::vector<Value>& offered_tools() {
    // Silent: the record belongs to each assistant that takes the list up.
    static const std::vector<Value> offered = keep_launch_tools(build_tool_catalogue());
    return offered;
}

const std::string& offered_tools_json() {
    // Made from the same list that offered_tools returns, so text and list agree. The text is
    // fixed after the first call.
    static const std::string text = ve_core::json::write_compact(Value(offered_tools()));
    return text;
}

}  // namespace ve_brain

/*
 * Reads a tool call, a "name" and its "params", into a Tool whichever of the two comes first.
 * CallReader takes the members one by one: with the name known, params are read straight into the
 * right record; otherwise they are held as Content until the name arrives. Reading stops at the
 * first error, and finish then turns the state reached into a Tool or an error. Both public
 * functions drive the same reader and differ in the container they walk.
 */
#include "ve_tools/tool_call.hpp"

#include <array>
#include <optional>

#include "ve_core/json/data_error.hpp"
#include "ve_core/json/value_source.hpp"
#include "ve_tools/content.hpp"
#include "ve_tools/params_from_content.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;

ToolParamsError missing(std::string_view key) {
    return ToolParamsError{ToolParamsErrorKind::MissingField, json::missing_field_message(key)};
}

ToolParamsError duplicate(std::string_view key) {
    return ToolParamsError{ToolParamsErrorKind::DuplicateField, json::duplicate_field_message(key)};
}

// A tool name given as text, or as an object whose one key is the name and
// whose value is null.
ParamsResult<std::size_t> read_name(json::Value& value) {
    if (value.is_string()) return deserialize_tool_variant_name(value.as_string());
    if (value.is_object()) {
        auto& members = value.as_object();
        if (members.size() != 1) {
            return ve_core::unexpected(ToolParamsError{
                ToolParamsErrorKind::InvalidValue,
                json::invalid_value_message(json::Unexpected::map(), "map with a single key")});
        }
        // The name is looked up before its value is checked, so an unknown name with a non-null
        // value is reported as unknown and not as a wrong type.
        auto index = deserialize_tool_variant_name(members.begin()->first);
        if (!index) return index;
        if (!members.begin()->second.is_null()) {
            return ve_core::unexpected(ToolParamsError{
                ToolParamsErrorKind::InvalidType,
                json::invalid_type_message(json::describe_value(members.begin()->second), "unit")});
        }
        return index;
    }
    return ve_core::unexpected(ToolParamsError{
        ToolParamsErrorKind::InvalidType, json::invalid_type_message(json::describe_value(value), "string or map")});
}

using ContentReader = ParamsResult<Tool> (*)(Content);

template <std::size_t... I>
constexpr std::array<ContentReader, tool_count> content_readers_of(std::index_sequence<I...>) {
    return {[](Content params) -> ParamsResult<Tool> {
        using Alternative = std::variant_alternative_t<I, Tool>;
        if constexpr (std::is_empty_v<Alternative>) {
            // A tool without a record is built only if this check reports no error for the held
            // content.
            auto r = content_invalid_type(std::move(params), "Tool", tool_variant_name(I));
            if (!r.has_value()) return ve_core::unexpected(std::move(r.error()));
            return Tool(std::in_place_index<I>);
        } else {
            auto r = read_params_from_content<Alternative>(std::move(params));
            if (!r.has_value()) return ve_core::unexpected(std::move(r.error()));
            return Tool(std::in_place_index<I>, std::move(*r));
        }
    }...};
}

constexpr auto content_readers = content_readers_of(std::make_index_sequence<tool_count>{});

template <std::size_t... I>
constexpr std::array<bool, tool_count> has_record_of(std::index_sequence<I...>) {
    return {!std::is_empty_v<std::variant_alternative_t<I, Tool>>...};
}

constexpr auto has_record = has_record_of(std::make_index_sequence<tool_count>{});

bool is_name(std::string_view key) { return key.size() == 4 && key == "name"; }
bool is_params(std::string_view key) { return key.size() == 6 && key == "params"; }

// The call's states, one member at a time in the order given.
class CallReader {
public:
    // false once the read has failed; the error is kept.
    bool member(std::string_view key, json::Value& value) {
        if (is_name(key)) return on_name(value);
        if (is_params(key)) return on_params(value);
        // Other keys are skipped without error, even when repeated.
        return true;
    }

    // Called once, after the last member, since it moves the result out. The order of the tests
    // matters: when params fail to read, variant_ is already set, and without the error test first
    // the caller would be told that "params" is missing.
    ParamsResult<Tool> finish() {
        if (error_) return ve_core::unexpected(std::move(*error_));
        if (tool_) return std::move(*tool_);
        if (!variant_) return ve_core::unexpected(missing("name"));
        // Known tool, no "params": only a tool without a record is complete,
        // even when its record could be read from an empty object.
        if (!has_record[*variant_]) return deserialize_tool_params_for_variant(*variant_, json::Value());
        return ve_core::unexpected(missing("params"));
    }

private:
    bool fail(ToolParamsError e) {
        error_ = std::move(e);
        return false;
    }

    bool on_name(json::Value& value) {
        // variant_ stays set once a name is read, so a second name is refused even if it repeats
        // the first.
        if (variant_ || tool_) return fail(duplicate("name"));
        auto index = read_name(value);
        if (!index) return fail(std::move(index.error()));
        variant_ = *index;
        // Params came before the name and can be read now that the record type is known.
        if (buffered_) {
            auto r = content_readers[*variant_](std::move(*buffered_));
            // Moving the content out leaves the optional engaged, so it has to be cleared by hand.
            buffered_.reset();
            if (!r) return fail(std::move(r.error()));
            tool_ = std::move(*r);
        }
        return true;
    }

    bool on_params(json::Value& value) {
        // Params were seen before if they are still waiting or already read. For params, name,
        // params: the first is buffered, the name turns it into tool_, and the second params finds
        // tool_ set and is a duplicate.
        if (buffered_ || tool_) return fail(duplicate("params"));
        if (!variant_) {
            // Without a name there is no record to read into, so the value is moved into a neutral
            // form.
            buffered_ = json_value_to_content(std::move(value));
            return true;
        }
        auto r = deserialize_tool_params_for_variant(*variant_, std::move(value));
        if (!r) return fail(std::move(r.error()));
        tool_ = std::move(*r);
        return true;
    }

    // The tool's index, set by the first valid name and not cleared afterwards.
    std::optional<std::size_t> variant_;
    // Holds params that arrived before the name; empty again once they have been read.
    std::optional<Content> buffered_;
    std::optional<Tool> tool_;
    std::optional<ToolParamsError> error_;
};

}  // namespace

// The object is taken by value because its member values are moved from while reading.
ParamsResult<Tool> deserialize_tool_from_json_value(json::Object object) {
    CallReader reader;
    for (auto& [key, value] : object) {
        if (!reader.member(key, value)) break;
    }
    return reader.finish();
}

// A vector can hold the same key twice, in the order given, which is where the duplicate checks
// come into play. Members after the first failure are not looked at.
ParamsResult<Tool> deserialize_tool_from_members(std::vector<ToolCallMember> members) {
    CallReader reader;
    for (auto& m : members) {
        if (!reader.member(m.key, m.value)) break;
    }
    return reader.finish();
}

}  // namespace ve_tools

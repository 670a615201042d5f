/*
 * Converts a ProductBrief to and from JSON through one static description, so the writers and the
 * reader share the same keys and rules. The description of DesignTokens is nested in that of
 * ProductBrief under "tokens". Both writers use the pretty layout; one returns a new string and
 * the other appends to the caller's.
 */
#include "ve_brain/demo/product_brief.hpp"

#include "ve_core/json/kinds.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/record.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::demo {

namespace {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;
using json::Presence;
using json::WriteRule;

// The two rules belong together: a list or map that is empty leaves its key out, so the reader has
// to accept a missing key and fall back to the default.
template <class S, auto Member, class Kind>
constexpr json::Field<S> omitted_when_empty(std::string_view key) {
    return json::field<S, Member, Kind>(key, Presence::Defaulted, WriteRule::OmitWhenEmpty);
}

// Same pairing for optional strings: an absent value is left out when writing, and a missing key
// is accepted when reading.
template <class S, auto Member>
constexpr json::Field<S> optional_text(std::string_view key) {
    return json::field<S, Member, k::Optional<k::String>>(key, Presence::OptionalDefaulted,
                                                          WriteRule::OmitWhenAbsent);
}

const json::RecordDescription<DesignTokens>& design_tokens() {
    using S = DesignTokens;
    // Static, and declared before the description built from it, so both are set up once and the
    // returned reference stays valid for later calls.
    static const json::Field<S> fields[] = {
        omitted_when_empty<S, &S::colors, k::Map<k::String>>("colors"),
        omitted_when_empty<S, &S::fonts, k::List<k::String>>("fonts"),
        omitted_when_empty<S, &S::radii, k::List<k::String>>("radii"),
    };
    static const json::RecordDescription<S> d{"DesignTokens", fields};
    return d;
}

const json::RecordDescription<ProductBrief>& product_brief() {
    using S = ProductBrief;
    // A function's address can be a template argument, which is how the tokens entry names
    // design_tokens here.
    static const json::Field<S> fields[] = {
        json::field<S, &S::name, k::String>("name"),
        optional_text<S, &S::tagline>("tagline"),
        optional_text<S, &S::description>("description"),
        optional_text<S, &S::demo_direction>("demo_direction"),
        optional_text<S, &S::stack>("stack"),
        json::field<S, &S::tokens, json::RecordKind<DesignTokens, &design_tokens>>("tokens", Presence::Defaulted),
        omitted_when_empty<S, &S::features, k::List<k::String>>("features"),
        omitted_when_empty<S, &S::copy, k::List<k::String>>("copy"),
        omitted_when_empty<S, &S::reference_assets, k::List<k::String>>("reference_assets"),
        optional_text<S, &S::logo>("logo"),
    };
    static const json::RecordDescription<S> d{"ProductBrief", fields};
    return d;
}

}  // namespace

json::Result<std::string> brief_json(const ProductBrief& brief) {
    json::Writer w(json::Layout::Pretty);
    json::write_record(w, brief, product_brief());
    // The writer is used up here; the text or the error comes from finish().
    return std::move(w).finish();
}

json::Result<void> append_brief_json(std::string& out, const ProductBrief& brief) {
    return json::append_record(out, json::Layout::Pretty, brief, product_brief());
}

json::Result<ProductBrief> read_brief_json(std::string_view text) {
    return json::read_document(text, [](json::Reader& r) -> json::Result<ProductBrief> {
        // Starts from a default brief, so defaulted keys missing from the text keep their initial
        // values. On error the partly filled brief is dropped and just the error is returned.
        ProductBrief brief;
        auto read = json::read_record(r, brief, product_brief());
        if (!read) return ve_core::unexpected(read.error());
        return brief;
    });
}

}  // namespace ve_brain::demo

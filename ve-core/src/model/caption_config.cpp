/*
 * Reads and writes caption settings as JSON from two field tables, one for the whole config and
 * one for the style overrides nested in it. The overrides can also be handled alone, from a source
 * or from text, and they use the same value kind there as inside the config. The overrides table
 * doubles as the lookup that turns a style key into a position.
 */
#include "ve_core/caption_config.hpp"

#include "record_kinds.hpp"
#include "ve_core/json/reader.hpp"

namespace ve_core {
namespace records {

const RecordDescription<CaptionConfig>& caption_config() {
    using json::field;
    using C = CaptionConfig;
    static const json::Field<C> fields[] = {
        field<C, &C::enabled, k::Bool>("enabled"),
        field<C, &C::style, k::Enum<CaptionStyle>>("style"),
        field<C, &C::overrides, OverridesKind>("overrides", Presence::Defaulted, WriteRule::OmitWhenEmpty),
        field<C, &C::language, k::Optional<k::String>>("language", Presence::OptionalDefaulted),
    };
    static const RecordDescription<C> d{"CaptionConfig", fields};
    return d;
}

const RecordDescription<CaptionStyleOverrides>& caption_overrides() {
    using json::field;
    using O = CaptionStyleOverrides;
    // Shared by every row below: an override may be missing on input, and an unset one is left out
    // on output rather than written as null.
    constexpr auto P = Presence::OptionalDefaulted;
    constexpr auto W = WriteRule::OmitWhenAbsent;
    // The order of the rows matters beyond the JSON, because match_text_style_field returns a
    // row's position here.
    static const json::Field<O> fields[] = {
        field<O, &O::font, k::Optional<k::String>>("font", P, W),
        field<O, &O::font_size, k::Optional<k::U32>>("font_size", P, W),
        field<O, &O::primary_color, k::Optional<k::Rgba>>("primary_color", P, W),
        field<O, &O::secondary_color, k::Optional<k::Rgba>>("secondary_color", P, W),
        field<O, &O::outline_color, k::Optional<k::Rgba>>("outline_color", P, W),
        field<O, &O::back_color, k::Optional<k::Rgba>>("back_color", P, W),
        field<O, &O::bold, k::Optional<k::Bool>>("bold", P, W),
        field<O, &O::outline, k::Optional<k::F32OrNull>>("outline", P, W),
        field<O, &O::border_style, k::Optional<k::U8>>("border_style", P, W),
        field<O, &O::alignment, k::Optional<k::U8>>("alignment", P, W),
        field<O, &O::margin_v, k::Optional<k::U32>>("margin_v", P, W),
    };
    static const RecordDescription<O> d{"CaptionStyleOverrides", fields};
    return d;
}

}  // namespace records

// Compares with a default-built value, so a single set override, even one equal to what the style
// would give anyway, makes the whole non-empty.
bool CaptionStyleOverrides::is_empty() const { return *this == CaptionStyleOverrides{}; }

json::Result<CaptionStyleOverrides> CaptionStyleOverrides::read_json(json::Source& s) {
    return records::read_as<records::OverridesKind, CaptionStyleOverrides>(s);
}

json::Result<CaptionStyleOverrides> CaptionStyleOverrides::from_json_text(std::string_view text) {
    // The reader made for the text is passed on as a Source, so text and nested input share
    // read_json.
    return json::read_document(text, [](json::Reader& r) { return read_json(r); });
}

void CaptionStyleOverrides::write_json(json::Writer& w) const { json::write_record(w, *this, records::caption_overrides()); }

// Searches the overrides table in order and returns the row's zero-based position, or -1 for an
// unknown key. For example "font" gives 0 and "primary_color" gives 2, so inserting or moving a
// row changes the numbers callers get.
int match_text_style_field(std::string_view key) {
    const auto& fields = records::caption_overrides().fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

json::Result<CaptionConfig> read_caption_config_json(json::Source& s) {
    return records::read_as<records::Record<CaptionConfig, &records::caption_config>, CaptionConfig>(s);
}

json::Result<CaptionStyle> read_caption_style_json(json::Source& s) {
    return records::read_as<records::k::Enum<CaptionStyle>, CaptionStyle>(s);
}

json::Result<std::optional<Rgba>> read_json_optional_rgba(json::Source& s) {
    return records::read_as<records::k::Optional<records::k::Rgba>, std::optional<Rgba>>(s);
}

void write_caption_config_json(json::Writer& w, const CaptionConfig& c) {
    json::write_record(w, c, records::caption_config());
}

json::Result<std::string> caption_overrides_to_json(const CaptionStyleOverrides& o) {
    json::Writer w(json::Layout::Compact);
    o.write_json(w);
    // Finishing consumes the writer, hence the move; a failure comes back in the Result instead of
    // text.
    return std::move(w).finish();
}

}  // namespace ve_core

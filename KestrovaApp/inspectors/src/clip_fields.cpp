/*
 * Maps the names of clip fields to pointers to members of TimelineClipFields, so that code holding
 * only a name can read or write the matching member. clipFields gives a view of the whole table
 * for loops, and findClipField searches it for one name. The table is constant and has static
 * storage, so the views and pointers handed out stay valid until the program ends.
 */
#include "inspectors/clip_fields.hpp"

#include <array>

namespace kestrova::inspectors {
namespace {

using F = editor_model::TimelineClipFields;

// The extent has to equal the number of rows: with a larger one the rows at the end would have no
// name, and a smaller one does not compile.
const std::array<ClipField, 42> table{{
    {"name", &F::name},
    {"start", &F::start},
    {"duration", &F::duration},
    {"sourceIn", &F::sourceIn},
    {"volumeDb", &F::volumeDb},
    {"fadeIn", &F::fadeIn},
    {"fadeOut", &F::fadeOut},
    {"text", &F::text},
    {"fontSize", &F::fontSize},
    {"posX", &F::posX},
    {"posY", &F::posY},
    {"color", &F::color},
    {"bgColor", &F::bgColor},
    {"bold", &F::bold},
    {"opacity", &F::opacity},
    {"scale", &F::scale},
    {"tPosX", &F::tPosX},
    {"tPosY", &F::tPosY},
    {"rotation", &F::rotation},
    {"font", &F::font},
    {"italic", &F::italic},
    {"brightness", &F::brightness},
    {"contrast", &F::contrast},
    {"saturation", &F::saturation},
    {"blur", &F::blur},
    {"hue", &F::hue},
    {"grayscale", &F::grayscale},
    {"cropLeft", &F::cropLeft},
    {"cropRight", &F::cropRight},
    {"cropTop", &F::cropTop},
    {"cropBottom", &F::cropBottom},
    {"align", &F::align},
    {"strokeColor", &F::strokeColor},
    {"strokeWidth", &F::strokeWidth},
    {"shadow", &F::shadow},
    {"speed", &F::speed},
    {"reverse", &F::reverse},
    {"pan", &F::pan},
    {"transInKind", &F::transInKind},
    {"transInDur", &F::transInDur},
    {"transOutKind", &F::transOutKind},
    {"transOutDur", &F::transOutDur},
}};

}  // namespace

std::span<const ClipField> clipFields() { return table; }

// Names match exactly, case included. An unknown name gives null, which callers check before they
// read the member.
const ClipField* findClipField(std::string_view name) {
    for (const ClipField& field : clipFields()) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

}  // namespace kestrova::inspectors

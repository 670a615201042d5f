/*
 * Maps the symbol names used by views to SVG files and declares how to turn one into a path or a
 * tinted image. A view's name is looked up in the fixed table, which gives a file below the icons
 * folder; that file is then drawn at the wanted pixel size in a single colour. The table is a
 * compile-time constant, so it needs no set-up and can be read from any thread. Names outside the
 * table are an expected case: the path lookup answers with nothing and the drawing falls back to a
 * transparent image.
 */
#pragma once
// Our own icons stand in for the platform's symbol images: one SVG per symbol
// name, single colour, drawn on a 24 by 24 view box.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kestrova::shell::uikit {

// Both members are views that own no text. The table fills them from string literals, which live
// as long as the program; an entry built from a temporary string would be left pointing at freed
// memory.
struct IconEntry {
    std::string_view symbol;  // the name views use
    std::string_view file;    // below the icons folder
};

// To add an icon, add its row and raise the size in the type together. With more rows than the
// size the code does not compile, but with fewer it does, and the rest are entries with an empty
// symbol and file. The rows are not in alphabetical order, so a binary search over them would miss
// names. Each file is named after its symbol with dots turned into hyphens, as "move.3d" gives
// "move-3d.svg", yet the file column is what counts. Symbols must stay unique, or one of two equal
// rows could never be told from the other by name.
inline constexpr std::array<IconEntry, 92> iconTable{{
    {"chevron.up.chevron.down", "chevron-up-chevron-down.svg"},
    {"magnifyingglass", "magnifyingglass.svg"},
    {"checkmark", "checkmark.svg"},
    {"person.2", "person-2.svg"},
    {"folder", "folder.svg"},
    {"plus", "plus.svg"},
    {"folder.badge.plus", "folder-badge-plus.svg"},
    {"film.stack", "film-stack.svg"},
    {"film", "film.svg"},
    {"ellipsis", "ellipsis.svg"},
    {"arrow.down.circle.fill", "arrow-down-circle-fill.svg"},
    {"house", "house.svg"},
    {"pencil", "pencil.svg"},
    {"trash", "trash.svg"},
    {"link", "link.svg"},
    {"bubble.left.and.text.bubble.right", "bubble-left-and-text-bubble-right.svg"},
    {"arrow.triangle.branch", "arrow-triangle-branch.svg"},
    {"slider.horizontal.3", "slider-horizontal-3.svg"},
    {"photo", "photo.svg"},
    {"wand.and.stars", "wand-and-stars.svg"},
    {"person.crop.circle.badge.checkmark", "person-crop-circle-badge-checkmark.svg"},
    {"square.and.arrow.up", "square-and-arrow-up.svg"},
    {"gearshape", "gearshape.svg"},
    {"cursorarrow", "cursorarrow.svg"},
    {"scissors", "scissors.svg"},
    {"rectangle.split.2x1", "rectangle-split-2x1.svg"},
    {"arrow.left.to.line.compact", "arrow-left-to-line-compact.svg"},
    {"textformat", "textformat.svg"},
    {"mappin.and.ellipse", "mappin-and-ellipse.svg"},
    {"arrowtriangle.right.and.line.vertical.and.arrowtriangle.left", "arrowtriangle-right-and-line-vertical-and-arrowtriangle-left.svg"},
    {"minus.magnifyingglass", "minus-magnifyingglass.svg"},
    {"plus.magnifyingglass", "plus-magnifyingglass.svg"},
    {"chevron.down", "chevron-down.svg"},
    {"eye", "eye.svg"},
    {"speaker.wave.2", "speaker-wave-2.svg"},
    {"cursorarrow.rays", "cursorarrow-rays.svg"},
    {"mappin.circle.fill", "mappin-circle-fill.svg"},
    {"person.crop.circle", "person-crop-circle.svg"},
    {"sparkles", "sparkles.svg"},
    {"xmark", "xmark.svg"},
    {"creditcard", "creditcard.svg"},
    {"desktopcomputer", "desktopcomputer.svg"},
    {"exclamationmark.triangle", "exclamationmark-triangle.svg"},
    {"minus", "minus.svg"},
    {"waveform", "waveform.svg"},
    {"tray.and.arrow.down", "tray-and-arrow-down.svg"},
    {"square.grid.2x2", "square-grid-2x2.svg"},
    {"arrow.up.arrow.down", "arrow-up-arrow-down.svg"},
    {"play.rectangle", "play-rectangle.svg"},
    {"play.fill", "play-fill.svg"},
    {"pause.fill", "pause-fill.svg"},
    {"backward.end.fill", "backward-end-fill.svg"},
    {"forward.end.fill", "forward-end-fill.svg"},
    {"info.circle", "info-circle.svg"},
    {"rectangle.on.rectangle", "rectangle-on-rectangle.svg"},
    {"character.cursor.ibeam", "character-cursor-ibeam.svg"},
    {"paintbrush", "paintbrush.svg"},
    {"rectangle.center.inset.filled", "rectangle-center-inset-filled.svg"},
    {"move.3d", "move-3d.svg"},
    {"crop", "crop.svg"},
    {"speedometer", "speedometer.svg"},
    {"righttriangle", "righttriangle.svg"},
    {"camera.filters", "camera-filters.svg"},
    {"text.alignleft", "text-alignleft.svg"},
    {"text.aligncenter", "text-aligncenter.svg"},
    {"text.alignright", "text-alignright.svg"},
    {"globe", "globe.svg"},
    {"camera.viewfinder", "camera-viewfinder.svg"},
    {"circle", "circle.svg"},
    {"checkmark.circle.fill", "checkmark-circle-fill.svg"},
    {"checkmark.square.fill", "checkmark-square-fill.svg"},
    {"square", "square.svg"},
    {"doc.text", "doc-text.svg"},
    {"arrow.clockwise", "arrow-clockwise.svg"},
    {"arrow.triangle.merge", "arrow-triangle-merge.svg"},
    {"arrow.triangle.pull", "arrow-triangle-pull.svg"},
    {"circle.fill", "circle-fill.svg"},
    {"checkmark.circle", "checkmark-circle.svg"},
    {"clock.arrow.circlepath", "clock-arrow-circlepath.svg"},
    {"arrow.up.doc", "arrow-up-doc.svg"},
    {"plus.circle.fill", "plus-circle-fill.svg"},
    {"clock", "clock.svg"},
    {"lock", "lock.svg"},
    {"arrow.up.circle.fill", "arrow-up-circle-fill.svg"},
    {"doc.on.doc", "doc-on-doc.svg"},
    {"exclamationmark.circle", "exclamationmark-circle.svg"},
    {"folder.fill", "folder-fill.svg"},
    {"xmark.circle.fill", "xmark-circle-fill.svg"},
    {"paperclip", "paperclip.svg"},
    {"person.2.wave.2", "person-2-wave-2.svg"},
    {"antenna.radiowaves.left.and.right", "antenna-radiowaves-left-and-right.svg"},
    {"rectangle.portrait.and.arrow.right", "rectangle-portrait-and-arrow-right.svg"},
}};

// The resource path of a symbol's file, or nothing for an unknown name.
std::optional<QString> iconPath(std::string_view symbol);

// The symbol drawn into a transparent image of `size` pixels, every painted pixel
// in `colour` (partly covered edges keep their coverage as opacity). An unknown
// name gives a fully transparent image and one warning per name per process.
QImage renderIcon(const QString& symbol, QSize size, const QColor& colour);

}  // namespace kestrova::shell::uikit

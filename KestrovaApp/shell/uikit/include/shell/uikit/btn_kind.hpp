#pragma once
#include "shell/uikit/rgba.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrova::shell::uikit {

// The three looks of a push button; QML reads them as BtnKind.Primary and so on.
namespace BtnKind {
Q_NAMESPACE
QML_ELEMENT

enum Kind { Primary, Secondary, Danger };
Q_ENUM_NS(Kind)
}  // namespace BtnKind

// The fill of a button of `kind`, hovered or not.
Rgba btnFill(BtnKind::Kind kind, bool hover);

// The colour of a button's title and icon.
Rgba btnLabel(BtnKind::Kind kind);

}  // namespace kestrova::shell::uikit

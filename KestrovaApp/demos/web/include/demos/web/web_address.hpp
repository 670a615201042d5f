#pragma once
// The address a user typed for a web demo, made loadable.
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrova::demos {

// Trimmed; "https://" put in front unless the text already starts with "http" in
// any case; strictly parsed; an http or https address with a host, else none.
std::optional<QUrl> normalize(const QString& typed);

// Shown when the typed text gives no address.
QString invalidAddressText();

}  // namespace kestrova::demos

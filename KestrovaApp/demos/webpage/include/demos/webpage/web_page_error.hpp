#pragma once
// Why an off-screen page could not load, answer a script or be captured.
#include "ve_core/expected.hpp"

#include <QString>

namespace kestrova::demos {

enum class WebPageErrorKind {
    loadFailed,        // carries the engine's own text
    timedOut,
    documentTooLarge,
    scriptFailed,
    snapshotFailed,
    unavailable,
};

struct WebPageError {
    WebPageErrorKind kind;
    QString detail;  // the engine's text for loadFailed; empty otherwise

    // The one display text of the kind (loadFailed shows its carried text).
    QString text() const;
    friend bool operator==(const WebPageError&, const WebPageError&) = default;
};

template <class T>
using WebPageResult = ve_core::expected<T, WebPageError>;

}  // namespace kestrova::demos

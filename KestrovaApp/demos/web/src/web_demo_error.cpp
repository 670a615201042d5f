/*
 * Words a demo error in three ways: text() gives the plain message, description() tags it with its
 * kind for the debug log, and friendly() reduces it to one of two sentences that the runs pass to
 * the controller.
 */
#include "demos/web/web_demo_error.hpp"

namespace kestrova::demos {

QString WebDemoError::text() const {
    switch (kind) {
    case WebDemoErrorKind::writer:
        return message;
    case WebDemoErrorKind::snapshot:
        return QStringLiteral("Couldn't capture the page");
    case WebDemoErrorKind::page:
        return page ? page->text() : QStringLiteral("The page failed to load");
    }
    return message;
}

QString WebDemoError::description() const {
    switch (kind) {
    case WebDemoErrorKind::writer:
        return QStringLiteral("writer(%1)").arg(message);
    case WebDemoErrorKind::snapshot:
        return QStringLiteral("snapshot");
    case WebDemoErrorKind::page:
        return QStringLiteral("page(%1)").arg(page ? page->text() : QString());
    }
    return {};
}

QString friendly(const WebDemoError& error) {
    if (error.page && error.page->kind == WebPageErrorKind::timedOut) return tookTooLongText;
    // The search covers the whole description in any letter case, so a writer message with
    // "Cancelled" in it also reads as taking too long.
    if (error.description().contains(QLatin1String("cancel"), Qt::CaseInsensitive)) return tookTooLongText;
    return couldNotLoadText;
}

}  // namespace kestrova::demos

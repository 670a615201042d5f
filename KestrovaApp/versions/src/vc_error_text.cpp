/*
 * Turns a version-control failure into the end of a sentence such as "Couldn't commit — ", by
 * looking for known phrases in its description; anything unrecognised becomes a plain request to
 * try again.
 */
#include "versions/vc_error_text.hpp"

namespace kestrova::versions {

QString vcErrorText(const QString& description) {
    if (description.contains(QLatin1String("already exists"), Qt::CaseInsensitive)) {
        return QStringLiteral("that name is taken.");
    }
    if (description.contains(QLatin1String("no commits"), Qt::CaseInsensitive)) {
        return QStringLiteral("commit something first.");
    }
    return QStringLiteral("please try again.");
}

QString vcErrorText(const ve_ffi::CallError& error) {
    return vcErrorText(QString::fromStdString(error.description()));
}

}  // namespace kestrova::versions

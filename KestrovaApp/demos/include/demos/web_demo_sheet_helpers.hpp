/*
 * Lets QML use the web demo sheet's rules without repeating them. The phase, the count text and
 * the column count are passed straight to plain C++ functions and keep no state. Showing pictures
 * is different: it installs an image provider on the engine that owns this singleton and remembers
 * for which model.
 */
#pragma once
// The web demo sheet's rules, as QML calls them.
#include "demos/web/web_demo_sheet_state.hpp"
#include "demos/web/web_section_image_provider.hpp"
#include "demos/web/web_section_model.hpp"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace kestrova::demos {

class WebDemoSheetHelpers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit WebDemoSheetHelpers(QObject* parent = nullptr) : QObject(parent) {}

    // "address", "capture" or "picking".
    Q_INVOKABLE QString phase(bool hasSections, bool isCapturing) const {
        // There is no default, so a compiler can warn when a phase is added; picking leaves the
        // switch to reach the final return.
        switch (webDemoPhase({hasSections, isCapturing})) {
            case WebDemoPhase::address:
                return QStringLiteral("address");
            case WebDemoPhase::capture:
                return QStringLiteral("capture");
            case WebDemoPhase::picking:
                break;
        }
        return QStringLiteral("picking");
    }
    Q_INVOKABLE QString selectedCountText(int selected, int total) const {
        // The namespace is needed: the bare name would find this method and call itself without
        // end.
        return demos::selectedCountText(selected, total);
    }
    Q_INVOKABLE int adaptiveColumns(double width, double minimum, double spacing) const {
        return demos::adaptiveColumns(width, minimum, spacing);
    }
    // Serves the pictures of `sections` to this engine's tiles.
    Q_INVOKABLE void showPictures(QObject* sections) {
        auto* model = qobject_cast<WebSectionModel*>(sections);
        QQmlEngine* engine = qmlEngine(this);
        if (model == nullptr || engine == nullptr) return;
        // Repeated calls for the same model keep the installed provider; a new model, or an engine
        // without the provider, installs again.
        if (model == shown_ && engine->imageProvider(webSectionProviderName) != nullptr) return;
        installWebSectionImages(*engine, *model);
        shown_ = model;
    }

private:
    // Becomes null when the model is destroyed, so a later model at the same address is not taken
    // for the one already shown.
    QPointer<QObject> shown_;
};

}  // namespace kestrova::demos

#pragma once
// The engine's hook on every request of one profile, applying the page's policy.
#include "demos/webpage/request_gate.hpp"

#include <QWebEngineUrlRequestInterceptor>

namespace kestrova::demos {

class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit RequestInterceptor(RequestPolicy policy) : policy_(policy) {}

    // The canonical folder local requests may reach (empty: none).
    void setFolder(const QString& folder) { folder_ = folder; }
    const QString& folder() const { return folder_; }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    RequestPolicy policy_;
    QString folder_;
};

}  // namespace kestrova::demos

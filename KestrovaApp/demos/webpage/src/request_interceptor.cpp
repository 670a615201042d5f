#include "request_interceptor.hpp"

#include "ve_core/log.hpp"

#include <QWebEngineUrlRequestInfo>

namespace kestrova::demos {

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    if (requestAllowed(policy_, url, folder_)) return;
    info.block(true);
    // The scheme only: addresses may carry what the page should not leak into logs.
    ve_core::log::logger("kestrova::demos::webpage").debug("blocked a {} request", url.scheme().toStdString());
}

}  // namespace kestrova::demos

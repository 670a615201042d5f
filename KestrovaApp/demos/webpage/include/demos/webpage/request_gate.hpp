#pragma once
// Decides which requests a page may make; the page's engine interceptor asks it for
// every request, sub-resources and scripted fetches included.
#include "demos/webpage/web_page_options.hpp"

#include <QString>
#include <QUrl>

namespace kestrova::demos {

// `folder` is the canonical folder of the page's document (empty: no local files).
// File addresses count by their canonical path, so a link out of the folder is refused.
bool requestAllowed(RequestPolicy policy, const QUrl& url, const QString& folder);

}  // namespace kestrova::demos

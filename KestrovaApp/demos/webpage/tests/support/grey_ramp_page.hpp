#pragma once
// A page that fades from black to white over two seconds of animation frames: it
// reaches white only if the page keeps animating while hidden.
#include <QByteArray>

namespace kestrova::demos::testing {

inline const QByteArray greyRampPage = R"(<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#000}</style>
<script>
requestAnimationFrame(function first(start) {
  function step(now) {
    const g = Math.min(255, Math.round((now - start) / 2000 * 255));
    document.body.style.background = 'rgb(' + g + ',' + g + ',' + g + ')';
    if (g < 255) requestAnimationFrame(step);
  }
  requestAnimationFrame(step);
});
</script></head><body></body></html>)";

}  // namespace kestrova::demos::testing

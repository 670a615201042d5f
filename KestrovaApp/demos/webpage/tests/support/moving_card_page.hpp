#pragma once
// A page whose card moves and turns on every animation frame: recordings of it show
// whether the page keeps animating off screen.
#include <QByteArray>

namespace kestrova::demos::testing {

inline const QByteArray movingCardPage = R"(<!doctype html><html><head><style>
html,body{margin:0;height:100%;font-family:sans-serif;color:#fff;overflow:hidden}
body{background:linear-gradient(135deg,#1d2b64,#f8cdda)}
#card{position:absolute;top:260px;width:420px;height:200px;border-radius:24px;background:#ff7a18;
      display:flex;align-items:center;justify-content:center;font-size:48px;font-weight:bold}
</style></head><body><div id="card">Kestrova</div><script>
const card = document.getElementById('card');
requestAnimationFrame(function first(start) {
  (function step(now) {
    const t = ((now - start) / 6000) % 1;
    card.style.left = (40 + t * 780) + 'px';
    card.style.transform = 'rotate(' + (t * 30 - 15) + 'deg)';
    requestAnimationFrame(step);
  })(start);
});
</script></body></html>)";;

}  // namespace kestrova::demos::testing

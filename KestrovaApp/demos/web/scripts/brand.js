// The site's brand as one JSON text: title, tagline, logo, bg, accent.
(function () {
  function meta(n) {
    var el = document.querySelector('meta[name="' + n + '"],meta[property="' + n + '"]');
    return el ? el.getAttribute('content') : null;
  }
  function trimmed(s) { return (s || '').trim(); }
  var h1 = document.querySelector('h1');
  var h2 = document.querySelector('h2');
  var title = trimmed((h1 && h1.textContent) || document.title || '');
  var tagline = trimmed(meta('description') || meta('og:description') || (h2 && h2.textContent) || '');
  var logo = null;
  var img = document.querySelector('header img, nav img, a[href="/"] img, img[alt*="logo" i], img[src*="logo" i]');
  if (img) {
    try { logo = new URL(img.currentSrc || img.src, document.baseURI).href; } catch (e) { logo = null; }
  } else {
    logo = meta('og:image');
  }
  var bg = document.body ? getComputedStyle(document.body).backgroundColor : '';
  var button = document.querySelector(
    'a[class*="btn" i],button[class*="primary" i],[class*="cta" i] a,[class*="cta" i] button,button');
  var accent = button ? getComputedStyle(button).backgroundColor : null;
  return JSON.stringify({ title: title, tagline: tagline, logo: logo, bg: bg || 'rgb(10,10,10)', accent: accent });
})()

// The rules both page scripts share: the meta lookup, the title, the tagline and
// the element whose colour is the site's accent. Loaded in front of each of them.
var kestrovaPage = {
  meta: function (n) {
    var el = document.querySelector('meta[name="' + n + '"],meta[property="' + n + '"]');
    return el ? el.getAttribute('content') : null;
  },
  trimmed: function (s) { return (s || '').trim(); },
  title: function () {
    var h1 = document.querySelector('h1');
    return kestrovaPage.trimmed((h1 && h1.textContent) || document.title || '');
  },
  tagline: function () {
    var h2 = document.querySelector('h2');
    return kestrovaPage.trimmed(
      kestrovaPage.meta('description') || kestrovaPage.meta('og:description') || (h2 && h2.textContent) || '');
  },
  logoElement: function () {
    return document.querySelector('header img, nav img, a[href="/"] img, img[alt*="logo" i], img[src*="logo" i]');
  },
  accent: function () {
    var button = document.querySelector(
      'a[class*="btn" i],button[class*="primary" i],[class*="cta" i] a,[class*="cta" i] button,button');
    return button ? getComputedStyle(button).backgroundColor : null;
  },
  // An address made absolute against the page's, or null when it does not resolve.
  absolute: function (address) {
    if (address === null || address === undefined || address === '') return null;
    try { return new URL(address, document.baseURI).href; } catch (e) { return null; }
  }
};

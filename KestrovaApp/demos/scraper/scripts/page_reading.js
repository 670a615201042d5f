// What the assistant learns of a page, as one JSON text: title, tagline, copy, bg,
// accent, fonts, logo and images.
(function () {
  var p = kestrovaPage;
  var copy = [];
  var texts = document.querySelectorAll('h1,h2,h3,p,button,a');
  for (var i = 0; i < texts.length && copy.length < 40; i++) {
    var t = p.trimmed(texts[i].textContent);
    if (t.length > 2 && t.length < 140) copy.push(t);
  }
  var body = document.body ? getComputedStyle(document.body) : null;
  var family = body ? body.fontFamily : '';
  var logo = null;
  var img = p.logoElement();
  if (img) {
    logo = p.absolute(img.currentSrc || img.src);
  } else {
    logo = p.absolute(p.meta('og:image'));
  }
  var seen = {};
  var found = [];
  for (var j = 0; j < document.images.length; j++) {
    var im = document.images[j];
    var address = p.absolute(im.currentSrc || im.src);
    if (address === null || address.indexOf('data:') === 0) continue;
    if (im.naturalWidth < 240 || im.naturalHeight < 140) continue;
    if (Object.prototype.hasOwnProperty.call(seen, address)) continue;
    seen[address] = true;
    found.push({ address: address, area: im.naturalWidth * im.naturalHeight, order: found.length });
  }
  // Largest first; equal areas keep document order.
  found.sort(function (a, b) { return b.area - a.area || a.order - b.order; });
  var images = [];
  for (var k = 0; k < found.length && k < 12; k++) images.push(found[k].address);
  return JSON.stringify({
    title: p.title(), tagline: p.tagline(), copy: copy, bg: body ? body.backgroundColor : '',
    accent: p.accent(), fonts: family ? [family] : [], logo: logo, images: images
  });
})()

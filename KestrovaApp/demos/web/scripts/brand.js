// The site's brand as one JSON text: title, tagline, logo, bg, accent.
(function () {
  var p = kestrovaPage;
  var logo = null;
  var img = p.logoElement();
  if (img) {
    logo = p.absolute(img.currentSrc || img.src);
  } else {
    logo = p.meta('og:image');
  }
  var bg = document.body ? getComputedStyle(document.body).backgroundColor : '';
  return JSON.stringify({ title: p.title(), tagline: p.tagline(), logo: logo, bg: bg || 'rgb(10,10,10)', accent: p.accent() });
})()

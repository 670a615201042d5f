// The first non-empty heading whose top lies in the upper nine tenths of the view.
(function () {
  var vh = window.innerHeight;
  var headings = document.querySelectorAll('h1, h2, h3');
  for (var i = 0; i < headings.length; i++) {
    var top = headings[i].getBoundingClientRect().top;
    var text = (headings[i].textContent || '').trim();
    if (top >= -40 && top < 0.9 * vh && text.length > 0) return text.slice(0, 80);
  }
  return '';
})()

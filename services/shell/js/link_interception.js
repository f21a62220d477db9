// Links meant for a new window ("_blank") with a web, e-mail or telephone address go to the
// system's opener through "plugin:shell|open"; the page stays where it is.
(function () {
  var schemes = ['http://', 'https://', 'mailto:', 'tel:'];
  function qualifies(anchor) {
    var href = anchor.href;
    if (typeof href !== 'string' || href === '' || anchor.target !== '_blank') return false;
    for (var i = 0; i < schemes.length; i++) {
      if (href.startsWith(schemes[i])) return true;
    }
    return false;
  }
  function onClick(event) {
    for (var element = event.target; element != null; element = element.parentElement) {
      if (typeof element.matches !== 'function' || !element.matches('a')) continue;
      if (qualifies(element)) {
        window.__PELMO__.invoke('plugin:shell|open', { path: element.href }).catch(function () {});
        event.preventDefault();
      }
      return;
    }
  }
  function install() {
    var body = document.getElementsByTagName('body')[0];
    if (body) body.addEventListener('click', onClick);
  }
  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    install();
  } else {
    window.addEventListener('DOMContentLoaded', install, true);
  }
})();

// Zoom hot keys: the primary modifier with "-", "=" / "+" and "0", and the wheel with Control.
(function () {
  'use strict';
  const bridge = window.__PELMO__;
  const isMac = __PELMO_TEMPLATE_OS_NAME__ === 'macos';
  let zoom = 1;

  function setZoom(level) {
    zoom = Math.min(Math.max(level, 0.2), 10);
    bridge.invoke('plugin:webview|set_webview_zoom', { value: zoom });
  }

  window.addEventListener('keydown', function (event) {
    if (!(isMac ? event.metaKey : event.ctrlKey)) return;
    if (event.key === '-') setZoom(zoom - 0.2);
    else if (event.key === '=' || event.key === '+') setZoom(zoom + 0.2);
    else if (event.key === '0') setZoom(1);
  });

  window.addEventListener(
    'wheel',
    function (event) {
      if (!event.ctrlKey) return;
      event.preventDefault();
      setZoom(event.deltaY < 0 ? zoom + 0.2 : zoom - 0.2);
    },
    { passive: false },
  );
})();

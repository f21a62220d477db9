// window.print asks the host to print; when the host refuses (the permission set grants
// "plugin:webview|print" to no page), the web view's own printing runs instead, so the call
// never silently does nothing.
(function () {
  'use strict';
  const bridge = window.__PELMO__;
  const nativePrint = window.print;
  const apply = Reflect.apply;
  const promiseThen = Promise.prototype.then;
  window.print = function print() {
    return apply(promiseThen, bridge.invoke('plugin:webview|print'), [
      undefined,
      function () {
        apply(nativePrint, window, []);
      },
    ]);
  };
})();

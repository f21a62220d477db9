// The bridge object and the in-host flag, before anything else of the page runs.
(function () {
  'use strict';
  if (!Object.prototype.hasOwnProperty.call(window, '__PELMO__')) {
    Object.defineProperty(window, '__PELMO__', {
      value: { plugins: {} },
      enumerable: false,
      writable: false,
      configurable: false,
    });
  }
  Object.defineProperty(window, 'isPelmo', {
    value: true,
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();

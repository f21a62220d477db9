// Page-side removal of an event listener: its callback and its entry in the listener table.
(function () {
  'use strict';
  const bridge = window.__PELMO__;
  function unregisterListener(event, eventId) {
    const table = window.__internal_unstable_listeners_object_id__;
    const listeners = table && table[event];
    const listener = listeners && listeners[eventId];
    if (!listener) return;
    bridge.unregisterCallback(listener.handlerId);
    delete listeners[eventId];
  }
  Object.defineProperty(window, '__PELMO_EVENT_INTERNALS__', {
    value: Object.freeze({ unregisterListener: unregisterListener }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();

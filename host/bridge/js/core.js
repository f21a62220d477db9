// The core bundle: the pattern descriptor, the transport entry, callbacks, invoke,
// convertFileSrc and the event delivery function.
(function () {
  'use strict';
  const bridge = window.__PELMO__;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const crypto = window.crypto;
  const getRandomValues = crypto.getRandomValues;
  const apply = Reflect.apply;
  const Uint32ArrayCtor = Uint32Array;
  const PromiseCtor = Promise;
  const setTimeoutFn = window.setTimeout;
  const consoleObject = window.console;
  const consoleWarn = consoleObject.warn;
  const encode = encodeURIComponent;

  function define(name, value) {
    defineProperty(bridge, name, { value: value, enumerable: false, writable: false, configurable: false });
  }

  function deepFreeze(value) {
    if (value !== null && typeof value === 'object') {
      for (const key of Object.keys(value)) deepFreeze(value[key]);
      freeze(value);
    }
    return value;
  }

  define('__PELMO_PATTERN__', deepFreeze({ pattern: 'brownfield' }));
  define('ipc', function (message) {
    bridge.postMessage(message);
  });

  const callbacks = Object.create(null);

  // Random ids are drawn 32 at a time: a call of getRandomValues costs more than the id.
  const idBuffer = new Uint32ArrayCtor(32);
  const idArguments = [idBuffer];
  let idsLeft = 0;

  function randomId() {
    if (idsLeft === 0) {
      apply(getRandomValues, crypto, idArguments);
      idsLeft = idBuffer.length;
    }
    return idBuffer[--idsLeft];
  }

  function freshId() {
    let id = randomId();
    while (id in callbacks) id = randomId();
    return id;
  }

  function transformCallback(callback, once) {
    const id = freshId();
    callbacks[id] = once
      ? function (data) {
          delete callbacks[id];
          if (callback) return callback(data);
        }
      : callback;
    return id;
  }

  function unregisterCallback(id) {
    delete callbacks[id];
  }

  function runCallback(id, data) {
    const callback = callbacks[id];
    if (typeof callback === 'function') {
      callback(data);
    } else {
      apply(consoleWarn, consoleObject, [
        '[PELMO] Couldn\'t find callback id ' + id + '. This can happen when the page was reloaded while a command was running.',
      ]);
    }
  }

  // The transport's entry, once it exists: `ipc` hands every message to it, and neither can be
  // replaced once defined, so calls go to it directly.
  let transportPost = null;

  function transportReady() {
    if (transportPost !== null) return true;
    if (typeof bridge.ipc !== 'function' || typeof bridge.postMessage !== 'function') return false;
    transportPost = bridge.postMessage;
    return true;
  }

  const queue = [];
  let polling = false;

  function send(message) {
    try {
      transportPost(message);
    } catch (reason) {
      runCallback(message.error, '' + reason);
    }
  }

  function flushQueue() {
    if (!transportReady()) {
      apply(setTimeoutFn, window, [flushQueue, 50]);
      return;
    }
    polling = false;
    const pending = queue.splice(0, queue.length);
    for (let i = 0; i < pending.length; i++) send(pending[i]);
  }

  // An omitted payload travels as `undefined`, which both transports send as the empty object
  // without running the JSON serialiser.
  function invoke(cmd, payload, options) {
    return new PromiseCtor(function (resolve, reject) {
      // Two once-callbacks, each removing both ids when it runs.
      const callback = freshId();
      callbacks[callback] = function (result) {
        delete callbacks[callback];
        delete callbacks[error];
        resolve(result);
      };
      const error = freshId();
      callbacks[error] = function (reason) {
        delete callbacks[callback];
        delete callbacks[error];
        reject(reason);
      };
      const message = { cmd: cmd, callback: callback, error: error, payload: payload, options: options };
      if (!polling && transportReady()) {
        send(message);
      } else {
        queue.push(message);
        if (!polling) {
          polling = true;
          apply(setTimeoutFn, window, [flushQueue, 50]);
        }
      }
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encode(filePath);
  }

  define('callbacks', callbacks);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('invoke', invoke);
  define('convertFileSrc', convertFileSrc);

  defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function (eventData, ids) {
      const table = window.__internal_unstable_listeners_object_id__;
      const listeners = table && table[eventData.event];
      if (!listeners) return;
      for (let i = 0; i < ids.length; i++) {
        const listener = listeners[ids[i]];
        if (listener) {
          eventData.id = ids[i];
          runCallback(listener.handlerId, eventData);
        }
      }
    },
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();

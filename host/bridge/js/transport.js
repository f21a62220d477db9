// The request transport. Everything it uses is taken here, at document start, and the invoke
// key lives only in this closure: a page that later replaces fetch, Headers, JSON or any other
// built-in sees neither the key nor the requests. Objects that carry the key have no
// prototype, so no accessor a page defines on Object.prototype runs against them.
(function () {
  'use strict';
  const invokeKey = __PELMO_TEMPLATE_INVOKE_KEY__;
  const osName = __PELMO_TEMPLATE_OS_NAME__;
  const fetchChannelDataCommand = __PELMO_TEMPLATE_FETCH_CHANNEL_DATA__;

  const bridge = window.__PELMO__;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const objectAssign = Object.assign;
  const fromEntries = Object.fromEntries;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const fetchFn = window.fetch;
  const HeadersCtor = window.Headers;
  const headersForEach = HeadersCtor.prototype.forEach;
  const headersGet = HeadersCtor.prototype.get;
  const responseHeaders = getOwnPropertyDescriptor(window.Response.prototype, 'headers').get;
  const responseText = window.Response.prototype.text;
  const responseJson = window.Response.prototype.json;
  const responseArrayBuffer = window.Response.prototype.arrayBuffer;
  const promiseThen = Promise.prototype.then;
  const jsonStringify = JSON.stringify;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const MapCtor = Map;
  const stringIndexOf = String.prototype.indexOf;
  const stringSlice = String.prototype.slice;
  const stringTrim = String.prototype.trim;
  const encode = encodeURIComponent;
  const consoleObject = window.console;
  const consoleWarn = consoleObject.warn;
  const consoleError = consoleObject.error;
  const webkit = window.webkit;
  const handler = webkit && webkit.messageHandlers && webkit.messageHandlers.pelmoIpc;
  const handlerPost = handler ? handler.postMessage : null;
  const post = handlerPost ? apply(Function.prototype.bind, handlerPost, [handler]) : null;

  const ipcBase = osName === 'windows' || osName === 'android' ? 'http://ipc.localhost/' : 'ipc://localhost/';
  const serializeKey = '__PELMO_TO_IPC__';
  let customProtocolFailed = false;

  function warn(...args) {
    apply(consoleWarn, consoleObject, args);
  }

  function postToChannel(text) {
    if (post === null) {
      apply(consoleError, consoleObject, ['[PELMO] the message channel is not available']);
      return;
    }
    post(text);
  }

  function isBytes(payload) {
    return payload instanceof ArrayBufferCtor || isView(payload) || isArray(payload);
  }

  function asUint8Array(payload) {
    if (isView(payload)) return new Uint8ArrayCtor(payload.buffer, payload.byteOffset, payload.byteLength);
    return new Uint8ArrayCtor(payload);
  }

  function replacer(key, value) {
    if (value instanceof MapCtor) return fromEntries(value);
    if (value instanceof Uint8ArrayCtor) return arrayFrom(value);
    if (value instanceof ArrayBufferCtor) return arrayFrom(new Uint8ArrayCtor(value));
    if (value !== null && typeof value === 'object' && typeof value[serializeKey] === 'function') {
      return value[serializeKey]();
    }
    return value;
  }

  function payloadJson(payload) {
    if (payload === undefined) return '{}';
    if (isBytes(payload)) return jsonStringify(arrayFrom(asUint8Array(payload)));
    const text = jsonStringify(payload, replacer);
    return text === undefined ? '{}' : text;
  }

  // The caller's headers as a record of lower-case names.
  function callerHeaders(options, into) {
    if (options && options.headers) {
      apply(headersForEach, new HeadersCtor(options.headers), [
        function (value, name) {
          into[name] = value;
        },
      ]);
    }
    return into;
  }

  function handleResponse(response, callback, error) {
    const headers = apply(responseHeaders, response, []);
    const chosen = apply(headersGet, headers, ['Pelmo-Response']) === 'ok' ? callback : error;
    let contentType = apply(headersGet, headers, ['Content-Type']) || '';
    const comma = apply(stringIndexOf, contentType, [',']);
    if (comma >= 0) contentType = apply(stringSlice, contentType, [0, comma]);
    contentType = apply(stringTrim, contentType, []);
    let body;
    if (contentType === 'application/json') {
      body = apply(responseJson, response, []);
    } else if (contentType === 'text/plain') {
      body = apply(responseText, response, []);
    } else {
      body = apply(responseArrayBuffer, response, []);
    }
    apply(promiseThen, body, [
      function (value) {
        bridge.runCallback(chosen, value);
      },
      function (reason) {
        bridge.runCallback(error, '' + reason);
      },
    ]);
  }

  function sendOverScheme(message) {
    const cmd = message.cmd;
    const callback = message.callback;
    const error = message.error;
    const payload = message.payload;
    const headers = callerHeaders(message.options, { __proto__: null });
    let body;
    if (isBytes(payload)) {
      headers['content-type'] = 'application/octet-stream';
      // Always a typed array made here: an object that only claims to be an ArrayBuffer (a
      // Blob with its prototype changed) must never become the request body.
      body = asUint8Array(payload);
    } else {
      headers['content-type'] = 'application/json';
      body = payloadJson(payload);
    }
    headers['pelmo-callback'] = '' + callback;
    headers['pelmo-error'] = '' + error;
    headers['pelmo-invoke-key'] = invokeKey;
    const request = apply(fetchFn, window, [
      ipcBase + encode(cmd),
      { __proto__: null, method: 'POST', body: body, headers: headers },
    ]);
    apply(promiseThen, request, [
      function (response) {
        handleResponse(response, callback, error);
      },
      function (reason) {
        if (!customProtocolFailed) {
          customProtocolFailed = true;
          warn('[PELMO] the ipc scheme is blocked on this page (' + reason + '); using the message channel from now on');
        }
        try {
          sendOverChannel(message, true);
        } catch (reason) {
          bridge.runCallback(error, '' + reason);
        }
      },
    ]);
  }

  const keyMember = ',"__PELMO_INVOKE_KEY__":' + jsonStringify(invokeKey) + '}';

  function optionsJson(options, blocked) {
    // Most calls have no options; their text is fixed.
    if (!options) return blocked ? '{"customProtocolIpcBlocked":true}' : '{"customProtocolIpcBlocked":false}';
    const merged = objectAssign({ __proto__: null }, options, { customProtocolIpcBlocked: blocked });
    if (options.headers) merged.headers = callerHeaders(options, { __proto__: null });
    return jsonStringify(merged);
  }

  // Callback ids are unsigned 32-bit integers, whose JSON text is their decimal form.
  function idJson(id) {
    return id >>> 0 === id ? '' + id : jsonStringify(id);
  }

  // The end of the text of a call without payload and options, which most calls are.
  const emptyCallEndBlocked = ',"payload":{},"options":' + optionsJson(undefined, true) + keyMember;
  const emptyCallEndOpen = ',"payload":{},"options":' + optionsJson(undefined, false) + keyMember;

  function sendOverChannel(message, blocked) {
    const head =
      '{"cmd":' + jsonStringify(message.cmd) +
      ',"callback":' + idJson(message.callback) +
      ',"error":' + idJson(message.error);
    const end =
      message.payload === undefined && !message.options
        ? blocked ? emptyCallEndBlocked : emptyCallEndOpen
        : ',"payload":' + payloadJson(message.payload) +
          ',"options":' + optionsJson(message.options, blocked) + keyMember;
    postToChannel(head + end);
  }

  function postMessage(message) {
    if (customProtocolFailed && message.cmd !== fetchChannelDataCommand) {
      sendOverChannel(message, true);
    } else {
      sendOverScheme(message);
    }
  }

  defineProperty(bridge, 'postMessage', { value: postMessage, enumerable: false, writable: false, configurable: false });

  if (post !== null) {
    defineProperty(window, 'ipc', {
      value: freeze({
        postMessage: function (message) {
          postToChannel(message);
        },
      }),
      enumerable: false,
      writable: true,
      configurable: true,
    });
  }
})();

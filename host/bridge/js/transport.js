// The request transport. Everything it uses is taken here, at document start, and the invoke
// key lives only in this closure: a page that later replaces fetch, Headers, JSON or any other
// built-in sees neither the key nor the requests. Objects that carry the key have no
// prototype, so no accessor a page defines on Object.prototype runs against them.
//
// Each call takes the faster of two paths for what it carries: the message channel for JSON
// text and raw bytes up to the sizes below, the "ipc" scheme (whose bodies carry bytes as they
// are) above them. Once the scheme has failed on the page, every call takes the channel.
(function () {
  'use strict';
  const invokeKey = __PELMO_TEMPLATE_INVOKE_KEY__;
  const fetchChannelDataCommand = __PELMO_TEMPLATE_FETCH_CHANNEL_DATA__;
  // The largest payloads sent over the message channel from the first call: characters of JSON
  // text and bytes of raw payloads (-1: none, every call tries the scheme first).
  const channelJsonMax = __PELMO_TEMPLATE_CHANNEL_JSON_MAX__;
  const channelBytesMax = __PELMO_TEMPLATE_CHANNEL_BYTES_MAX__;
  // Whether the host answers a channel call through the message's own reply, instead of by
  // evaluating runCallback in the page.
  const repliesByMessage = __PELMO_TEMPLATE_REPLIES_BY_MESSAGE__;

  const bridge = window.__PELMO__;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const objectAssign = Object.assign;
  const fromEntries = Object.fromEntries;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectKeys = Object.keys;
  const ObjectPrototype = Object.prototype;
  const hasOwnProperty = Object.prototype.hasOwnProperty;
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
  const jsonParse = JSON.parse;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const toBase64 = Uint8Array.prototype.toBase64;
  const fromBase64 = Uint8Array.fromBase64;
  const subarray = Uint8Array.prototype.subarray;
  const bufferOf = getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'buffer').get;
  const fromCharCode = String.fromCharCode;
  const btoaFn = window.btoa;
  const atobFn = window.atob;
  const MapCtor = Map;
  const stringIndexOf = String.prototype.indexOf;
  const stringSlice = String.prototype.slice;
  const stringTrim = String.prototype.trim;
  const charCodeAt = String.prototype.charCodeAt;
  const encode = encodeURIComponent;
  const consoleObject = window.console;
  const consoleWarn = consoleObject.warn;
  const consoleError = consoleObject.error;
  const webkit = window.webkit;
  const handler = webkit && webkit.messageHandlers && webkit.messageHandlers.pelmoIpc;
  const handlerPost = handler ? handler.postMessage : null;
  const post = handlerPost ? apply(Function.prototype.bind, handlerPost, [handler]) : null;

  const ipcBase = 'ipc://localhost/';
  const serializeKey = '__PELMO_TO_IPC__';
  let customProtocolFailed = false;

  function warn(...args) {
    apply(consoleWarn, consoleObject, args);
  }

  function isBytes(payload) {
    return payload instanceof ArrayBufferCtor || isView(payload) || isArray(payload);
  }

  // Always a typed array made here: an object that only claims to be an ArrayBuffer (a Blob
  // with its prototype changed) must never become a request body.
  function asUint8Array(payload) {
    if (isView(payload)) return new Uint8ArrayCtor(payload.buffer, payload.byteOffset, payload.byteLength);
    return new Uint8ArrayCtor(payload);
  }

  function base64Of(bytes) {
    if (typeof toBase64 === 'function') return apply(toBase64, bytes, []);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return apply(btoaFn, window, [binary]);
  }

  function bufferOfBase64(text) {
    let bytes;
    if (typeof fromBase64 === 'function') {
      bytes = apply(fromBase64, Uint8ArrayCtor, [text]);
    } else {
      const binary = apply(atobFn, window, [text]);
      bytes = new Uint8ArrayCtor(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = apply(charCodeAt, binary, [i]);
    }
    return apply(bufferOf, bytes, []);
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

  function hasOwn(object, key) {
    return apply(hasOwnProperty, object, [key]);
  }

  // A plain object whose members are all text, numbers, booleans or null, as most payloads are
  // (a receipt's HTML, say): the replacer would hand back every value as it is, and the engine
  // writes JSON several times faster without one. Members are read from their descriptors, so
  // no getter runs twice.
  function isFlatRecord(payload) {
    if (payload === null || typeof payload !== 'object' || getPrototypeOf(payload) !== ObjectPrototype) return false;
    if (hasOwn(payload, 'toJSON') || hasOwn(payload, serializeKey)) return false;
    if (hasOwn(ObjectPrototype, 'toJSON') || hasOwn(ObjectPrototype, serializeKey)) return false;
    const keys = objectKeys(payload);
    for (let i = 0; i < keys.length; i++) {
      const member = getOwnPropertyDescriptor(payload, keys[i]);
      if (!member || !hasOwn(member, 'value')) return false;
      const value = member.value;
      const type = typeof value;
      if (value !== null && type !== 'string' && type !== 'number' && type !== 'boolean') return false;
    }
    return true;
  }

  function payloadJson(payload) {
    if (payload === undefined) return '{}';
    const text = isFlatRecord(payload) ? jsonStringify(payload) : jsonStringify(payload, replacer);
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

  // `body` is the payload's JSON text, or for a bytes payload its Uint8Array.
  function sendOverScheme(message, body, bytes) {
    const callback = message.callback;
    const error = message.error;
    const headers = callerHeaders(message.options, { __proto__: null });
    headers['content-type'] = bytes ? 'application/octet-stream' : 'application/json';
    headers['pelmo-callback'] = '' + callback;
    headers['pelmo-error'] = '' + error;
    headers['pelmo-invoke-key'] = invokeKey;
    const request = apply(fetchFn, window, [
      ipcBase + encode(message.cmd),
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
          sendOverChannel(message, true, body, bytes);
        } catch (reason) {
          bridge.runCallback(error, '' + reason);
        }
      },
    ]);
  }

  // A channel call's answer, by its first character: '1' (ok) or '0' (error) and JSON text; '2'
  // and the base64 text of the bytes of an ok answer; '3' and the id under which the host keeps
  // a large ok answer for the channel-data command. Nothing (undefined) comes back for a request
  // the host does not answer here.
  function channelReply(reply, callback, error) {
    if (typeof reply !== 'string') return;
    const kind = apply(charCodeAt, reply, [0]);
    const rest = apply(stringSlice, reply, [1]);
    if (kind === 51) {
      const headers = { __proto__: null, 'Pelmo-Channel-Id': rest };
      apply(promiseThen, bridge.invoke(fetchChannelDataCommand, undefined, { __proto__: null, headers: headers }), [
        function (value) {
          bridge.runCallback(callback, value);
        },
        function (reason) {
          bridge.runCallback(error, reason);
        },
      ]);
      return;
    }
    let value;
    try {
      value = kind === 50 ? bufferOfBase64(rest) : jsonParse(rest);
    } catch (reason) {
      bridge.runCallback(error, '' + reason);
      return;
    }
    bridge.runCallback(kind === 48 ? error : callback, value);
  }

  function postToChannel(text, callback, error) {
    if (post === null) {
      apply(consoleError, consoleObject, ['[PELMO] the message channel is not available']);
      return;
    }
    const reply = post(text);
    if (repliesByMessage) {
      apply(promiseThen, reply, [
        function (value) {
          channelReply(value, callback, error);
        },
        function (reason) {
          bridge.runCallback(error, '' + reason);
        },
      ]);
    }
  }

  const keyMember = ',"__PELMO_INVOKE_KEY__":' + jsonStringify(invokeKey) + '}';

  // Most calls have no options; their text is fixed.
  function fixedOptions(blocked, bytes) {
    return '{"customProtocolIpcBlocked":' + blocked + (bytes ? ',"payloadEncoding":"base64"}' : '}');
  }
  const fixedOptionsTexts = [fixedOptions(false, false), fixedOptions(true, false), fixedOptions(false, true),
                             fixedOptions(true, true)];

  function optionsJson(options, blocked, bytes) {
    if (!options) return fixedOptionsTexts[(blocked ? 1 : 0) + (bytes ? 2 : 0)];
    const merged = objectAssign({ __proto__: null }, options, {
      customProtocolIpcBlocked: blocked,
      payloadEncoding: bytes ? 'base64' : undefined,
    });
    if (options.headers) merged.headers = callerHeaders(options, { __proto__: null });
    return jsonStringify(merged);
  }

  // Callback ids are unsigned 32-bit integers, whose JSON text is their decimal form.
  function idJson(id) {
    return id >>> 0 === id ? '' + id : jsonStringify(id);
  }

  // The end of the text of a call without payload and options, which most calls are.
  const emptyCallEndBlocked = ',"payload":{},"options":' + optionsJson(undefined, true, false) + keyMember;
  const emptyCallEndOpen = ',"payload":{},"options":' + optionsJson(undefined, false, false) + keyMember;

  // `body` as for sendOverScheme; bytes travel as their base64 text.
  function sendOverChannel(message, blocked, body, bytes) {
    const head =
      '{"cmd":' + jsonStringify(message.cmd) +
      ',"callback":' + idJson(message.callback) +
      ',"error":' + idJson(message.error);
    let end;
    if (message.payload === undefined && !message.options) {
      end = blocked ? emptyCallEndBlocked : emptyCallEndOpen;
    } else if (bytes) {
      end = ',"payload":"' + base64Of(body) + '","options":' + optionsJson(message.options, blocked, true) + keyMember;
    } else {
      end = ',"payload":' + body + ',"options":' + optionsJson(message.options, blocked, false) + keyMember;
    }
    postToChannel(head + end, message.callback, message.error);
  }

  function postMessage(message) {
    const payload = message.payload;
    const bytes = isBytes(payload);
    const body = bytes ? asUint8Array(payload) : payloadJson(payload);
    // The channel-data command tries the scheme first while it works.
    if (message.cmd === fetchChannelDataCommand) {
      sendOverScheme(message, body, bytes);
    } else if (customProtocolFailed) {
      sendOverChannel(message, true, body, bytes);
    } else if (bytes ? body.byteLength <= channelBytesMax : body.length <= channelJsonMax) {
      sendOverChannel(message, false, body, bytes);
    } else {
      sendOverScheme(message, body, bytes);
    }
  }

  defineProperty(bridge, 'postMessage', { value: postMessage, enumerable: false, writable: false, configurable: false });

  if (post !== null) {
    defineProperty(window, 'ipc', {
      value: freeze({
        postMessage: function (message) {
          post(message);
        },
      }),
      enumerable: false,
      writable: true,
      configurable: true,
    });
  }
})();

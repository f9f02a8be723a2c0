// The page API: window.__ZORVIK__. Runs inside the function that also holds
// qwebchannel.js (QWebChannel is a local name there), at the creation of every
// main-frame document, before the document's own scripts.
var transport = (typeof qt === 'object' && qt !== null && qt.webChannelTransport) || null;
var parseJson = JSON.parse;
var PromiseType = Promise;
var cryptoObject = window.crypto;
var secureContext = window.isSecureContext === true;
var createdAt = String(location.href);

function newId() {
  if (secureContext && typeof cryptoObject.randomUUID === 'function') {
    return cryptoObject.randomUUID();
  }
  var bytes = new Uint8Array(16);
  cryptoObject.getRandomValues(bytes);
  var text = '';
  for (var index = 0; index < bytes.length; index++) {
    text += (bytes[index] < 16 ? '0' : '') + bytes[index].toString(16);
  }
  return text;
}

var endpoint = null;
var token = null;
var nonce = newId();
var helloSince = 0;        // when the current introduction began
var introductionDeadline = 60000;
var gaveUp = false;        // the last introduction was never accepted
var waiting = [];          // calls made before the document has its token
var calls = new Map();     // call id -> {resolve, reject, message}; message.k: the token it went with
var tokens = [];           // the tokens this document has had, the newest last
var handlers = new Map();  // listener id -> {event, handler, confirmed}
var introduced = false;    // had a token before
var nextListener = 1;

function toBase64(view) {
  var bytes = view instanceof ArrayBuffer ? new Uint8Array(view)
      : new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  var text = '';
  for (var index = 0; index < bytes.length; index += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(index, index + 0x8000));
  }
  return btoa(text);
}

var unreadable = 'The reply could not be read.';
var lost = 'The reply was lost during a navigation.';
var reads = new Map();  // reply address -> {pending, kind, bytes, next, k}
var TextDecoderType = TextDecoder;
var base64Values = new Uint8Array(128);
'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.split('').forEach(function (letter, value) {
  base64Values[letter.charCodeAt(0)] = value;
});

function base64Padding(text) {
  var length = text.length;
  if (length === 0 || text.charCodeAt(length - 1) !== 61) return 0;
  return text.charCodeAt(length - 2) === 61 ? 2 : 1;
}

// How many bytes the Base64 text of a piece holds; -1 when it is not Base64 of
// whole groups.
function base64Length(text) {
  return text.length % 4 !== 0 ? -1 : text.length / 4 * 3 - base64Padding(text);
}

// Decodes the Base64 text of a piece into `target` from `at` on.
function decodeBase64(text, target, at) {
  var padding = base64Padding(text);
  var whole = padding === 0 ? text.length : text.length - 4;
  var values = base64Values;
  var out = at;
  for (var index = 0; index < whole; index += 4) {
    var group = (values[text.charCodeAt(index) & 127] << 18) | (values[text.charCodeAt(index + 1) & 127] << 12) |
        (values[text.charCodeAt(index + 2) & 127] << 6) | values[text.charCodeAt(index + 3) & 127];
    target[out] = group >> 16;
    target[out + 1] = group >> 8;
    target[out + 2] = group;
    out += 3;
  }
  if (padding !== 0) {
    var last = (values[text.charCodeAt(whole) & 127] << 18) | (values[text.charCodeAt(whole + 1) & 127] << 12) |
        (padding === 1 ? values[text.charCodeAt(whole + 2) & 127] << 6 : 0);
    target[out] = last >> 16;
    if (padding === 1) target[out + 1] = last >> 8;
  }
}

// Bytes, and long JSON replies, wait in the program's reply store at a one-time
// address of the local origin. The page fetches them from there; a page whose
// content security policy refuses that fetch reads them through the channel
// instead, piece by piece, and ends with the same value.
function readBeside(address, pending, kind) {
  var request = new XMLHttpRequest();
  request.open('GET', address);
  request.responseType = kind === 'json' ? 'json' : 'arraybuffer';
  request.onload = function () {
    var value = request.response;
    if (kind === 'json' ? value !== null : value instanceof ArrayBuffer) {
      pending.resolve(kind === 'json' ? value : new Uint8Array(value));
    } else {
      pending.reject(unreadable);
    }
  };
  request.onerror = function () { readThroughChannel(address, pending, kind); };
  try {
    request.send();
  } catch (error) {
    readThroughChannel(address, pending, kind);
  }
}

function readThroughChannel(address, pending, kind) {
  if (token === null || reads.has(address)) {
    pending.reject(unreadable);
    return;
  }
  reads.set(address, {pending: pending, kind: kind, bytes: null, next: 0, k: token});
  post({t: 'piece', k: token, r: address, o: 0});
}

function receivePiece(message) {
  var read = reads.get(message.r);
  if (!read) return;
  var total = message.n;
  var offset = message.o;
  if (message.fail || typeof message.d !== 'string' || typeof total !== 'number' || offset !== read.next ||
      (read.bytes !== null && read.bytes.length !== total)) {
    reads.delete(message.r);
    read.pending.reject(unreadable);
    return;
  }
  if (read.bytes === null) read.bytes = new Uint8Array(total);
  var length = base64Length(message.d);
  var next = offset + length;
  if (length <= 0 ? next !== total : next > total) {
    reads.delete(message.r);
    read.pending.reject(unreadable);
    return;
  }
  // The program prepares the next piece while this one is decoded.
  read.next = next;
  if (next < total) post({t: 'piece', k: read.k, r: message.r, o: next});
  var bytes = read.bytes;
  decodeBase64(message.d, bytes, offset);
  if (next < total) return;
  reads.delete(message.r);
  if (read.kind !== 'json') {
    read.pending.resolve(bytes);
    return;
  }
  var value;
  try { value = parseJson(new TextDecoderType().decode(bytes)); } catch (error) {
    read.pending.reject(unreadable);
    return;
  }
  read.pending.resolve(value);
}

// A read through the channel belongs to the token it began with: when the
// program no longer knows that token, the pieces that were still to come never
// will.
function abandonRead(address, lostToken) {
  var read = reads.get(address);
  if (!read || read.k !== lostToken) return;
  reads.delete(address);
  read.pending.reject(unreadable);
}

function ignore() {}

function post(message) {
  endpoint.post(message, ignore);
}

function sendCall(message) {
  message.k = token;
  post(message);
}

function hello() {
  post({t: 'hello', n: nonce, href: createdAt});
}

function introduce() {
  gaveUp = false;
  helloSince = Date.now();
  hello();
}

// The program answers "retry" until the engine reports this document as the
// committed one, which may take a while on a busy machine or while a
// back/forward navigation is under way. Calls wait meanwhile; when it never
// comes, they fail instead of waiting for ever.
function retryHello() {
  var waited = Date.now() - helloSince;
  if (waited < introductionDeadline) {
    setTimeout(hello, waited < 2000 ? 50 : 500);
    return;
  }
  gaveUp = true;
  var stranded = waiting;
  waiting = [];
  stranded.forEach(function (message) {
    var pending = calls.get(message.i);
    calls.delete(message.i);
    if (pending) pending.reject('The page API is not available here.');
  });
}

// The program did not take a request made with a token it no longer knows as
// this document's: that call did not run and is made again (under a new token
// if need be); that read cannot go on. Calls that ran still get their replies.
// The document introduces itself again when the token was its current one.
function stale(message) {
  if (typeof message.k !== 'string' || tokens.indexOf(message.k) < 0) return;
  if (typeof message.r === 'string') abandonRead(message.r, message.k);
  var pending = typeof message.i === 'string' ? calls.get(message.i) : undefined;
  if (message.k === token) {
    token = null;
    introduce();
  }
  if (!pending || pending.message.k !== message.k) return;
  delete pending.message.k;
  if (token === null) {
    waiting.push(pending.message);
  } else {
    sendCall(pending.message);
  }
}

// Messages for this document were dropped while a navigation was under way,
// or it introduced itself so often that the program no longer keeps its
// oldest token: the program has forgotten that token and every earlier one.
// The calls and reads made with them end as failed instead of waiting for
// ever (they may have run), and when the token was the current one the
// document introduces itself again.
function lostUpTo(lostToken) {
  var through = typeof lostToken === 'string' ? tokens.indexOf(lostToken) : -1;
  if (through < 0) return;
  var forgotten = tokens.slice(0, through + 1);
  tokens = tokens.slice(through + 1);
  var stranded = [];
  calls.forEach(function (pending, id) {
    if (forgotten.indexOf(pending.message.k) >= 0) stranded.push(id);
  });
  stranded.forEach(function (id) {
    var pending = calls.get(id);
    calls.delete(id);
    pending.reject(lost);
  });
  var abandoned = [];
  reads.forEach(function (read, address) {
    if (forgotten.indexOf(read.k) >= 0) abandoned.push(address);
  });
  abandoned.forEach(function (address) {
    var read = reads.get(address);
    reads.delete(address);
    read.pending.reject(unreadable);
  });
  if (lostToken === token) {
    token = null;
    introduce();
  }
}

function receive(text) {
  var message;
  try { message = parseJson(text); } catch (error) { return; }
  if (message.t === 'h') {
    if (message.n !== nonce || token !== null) return;
    if (message.retry) {
      retryHello();
      return;
    }
    token = message.k;
    tokens.push(token);
    var queued = waiting;
    waiting = [];
    queued.forEach(sendCall);
    if (introduced) {
      // Listeners belonged to the old token: listen again.
      handlers.forEach(function (entry, id) {
        if (entry.confirmed) invoke('plugin:event|listen', {event: entry.event, handler: id}).catch(function () {});
      });
    }
    introduced = true;
    return;
  }
  if (message.t === 's') {
    stale(message);
    return;
  }
  if (message.t === 'l') {
    lostUpTo(message.k);
    return;
  }
  if (message.t === 'r') {
    // The reply goes with the token its call went with, which may be an
    // earlier one of this document's.
    var pending = calls.get(message.i);
    if (!pending || typeof message.k !== 'string' || pending.message.k !== message.k) return;
    calls.delete(message.i);
    if (!message.ok) {
      pending.reject(message.v);
    } else if (typeof message.b === 'string') {
      readBeside(message.b, pending, 'bytes');
    } else if (typeof message.j === 'string') {
      readBeside(message.j, pending, 'json');
    } else {
      pending.resolve(message.v);
    }
    return;
  }
  if (message.t === 'p') {
    var read = reads.get(message.r);
    if (read && typeof message.k === 'string' && read.k === message.k) receivePiece(message);
    return;
  }
  if (token === null || message.k !== token) return;
  if (message.t === 'e') {
    var handler = handlers.get(message.h);
    if (handler) handler.handler({event: message.e, id: message.h, payload: message.v});
  }
}

if (transport) {
  var channel = new QWebChannel(transport, function (channel) {
    endpoint = channel.objects.bridge;
    if (!endpoint) return;
    endpoint.deliver.connect(receive);
    introduce();
  });
  // The channel's answer to a call of the document before this one can still
  // arrive here: it belongs to nobody in this document.
  var handleResponse = channel.handleResponse;
  channel.handleResponse = function (message) {
    if (typeof channel.execCallbacks[message.id] === 'function') handleResponse(message);
  };
  var handleSignal = channel.handleSignal;
  channel.handleSignal = function (message) {
    if (channel.objects[message.object]) handleSignal(message);
  };
}

function invoke(command, args) {
  return new PromiseType(function (resolve, reject) {
    if (!transport) {
      reject('The page API is not available here.');
      return;
    }
    var id = newId();
    var message = {t: 'call', i: id, c: String(command)};
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message.bytes = toBase64(args);
    } else {
      message.a = args === undefined ? {} : args;
    }
    calls.set(id, {resolve: resolve, reject: reject, message: message});
    if (token === null) {
      waiting.push(message);
      if (gaveUp) introduce();  // try again for the new call
    } else {
      sendCall(message);
    }
  });
}

function unlisten(event, eventId) {
  handlers.delete(eventId);
  return invoke('plugin:event|unlisten', {event: event, eventId: eventId});
}

function listen(event, handler) {
  var id = nextListener++;
  var entry = {event: String(event), handler: handler, confirmed: false};
  handlers.set(id, entry);
  return invoke('plugin:event|listen', {event: entry.event, handler: id}).then(function () {
    entry.confirmed = true;
    return function () { return unlisten(event, id); };
  }, function (error) {
    handlers.delete(id);
    throw error;
  });
}

function readOnly(target, name, value) {
  Object.defineProperty(target, name, {value: value, enumerable: true, writable: false, configurable: false});
}

function namespace(members) {
  var object = {};
  Object.keys(members).forEach(function (name) { readOnly(object, name, members[name]); });
  return Object.freeze(object);
}

function dialogOptions(options) {
  if (typeof options === 'string') return {title: options};
  return options || {};
}

function message(text, options) {
  var given = dialogOptions(options);
  var buttons = given.okLabel ? {ok: String(given.okLabel)} : 'Ok';
  return invoke('plugin:dialog|message',
      {message: String(text), title: given.title, kind: given.kind, buttons: buttons});
}

function askWith(text, options, yes, no, noKey) {
  var given = dialogOptions(options);
  var buttons = {ok: String(given.okLabel || yes)};
  buttons[noKey] = String(given.cancelLabel || no);
  return invoke('plugin:dialog|message',
      {message: String(text), title: given.title, kind: given.kind, buttons: buttons})
      .then(function (answer) { return answer === buttons.ok; });
}

var api = {};
readOnly(api, 'core', namespace({invoke: invoke}));
readOnly(api, 'event', namespace({listen: listen, unlisten: unlisten}));
readOnly(api, 'deepLink', namespace({
  onOpenUrl: function (handler) {
    return listen('deep-link://new-url', function (event) { handler(event.payload); });
  },
  getCurrent: function () { return invoke('plugin:deep-link|get_current', {}); },
}));
readOnly(api, 'dialog', namespace({
  message: message,
  ask: function (text, options) { return askWith(text, options, 'Yes', 'No', 'no'); },
  confirm: function (text, options) { return askWith(text, options, 'Ok', 'Cancel', 'cancel'); },
  open: function (options) { return invoke('plugin:dialog|open', {options: options || {}}); },
  save: function (options) { return invoke('plugin:dialog|save', {options: options || {}}); },
}));
readOnly(api, 'updater', namespace({
  check: function (options) { return invoke('plugin:updater|check', options || {}); },
}));
readOnly(api, 'windowState', namespace({
  filename: function () { return invoke('plugin:window-state|filename', {}); },
  saveWindowState: function (flags) { return invoke('plugin:window-state|save_window_state', {flags: flags}); },
  restoreStateCurrent: function (flags) {
    return invoke('plugin:window-state|restore_state', {label: '', flags: flags});
  },
}));
Object.freeze(api);
readOnly(window, '__ZORVIK__', api);

// window.alert shows the application's message dialog; the page does not wait
// for it. window.confirm stays the engine's own: its answer must be synchronous.
window.alert = function (text) {
  message(text === undefined ? '' : String(text)).catch(function () {});
};

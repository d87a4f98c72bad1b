/*
 * Builds the user script for one window by filling two placeholders in a constant JavaScript text.
 * In the page, bridge calls go through `send`, which adds the token, turns the message into JSON,
 * posts it, collects the parts of a long answer and settles the promise by the reply's ok flag.
 * Events take the opposite path: the shell calls `receive`, which joins the parts, parses the
 * payload and hands it to the subscriptions of that name. Both directions share state held inside
 * the closure, such as the subscription map.
 */
#include "shell/bridge_script.h"

#include <cassert>
#include <cctype>

namespace kestova {
namespace {

constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const TOKEN = '@TOKEN@';
  const REPORT_FIRST_PAINT = @REPORT@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.kestova) return;
  // The handler object is looked up for each message rather than kept: WebKit invalidates the
  // handler objects a page holds whenever the window's message handlers change, and a kept one
  // then refuses every message with an InvalidAccessError ("The object does not support the
  // operation or argument.") while a fresh look-up works. Such a refusal happens before the
  // message is sent, so it is sent once more through a fresh handler.
  // What a look-up gives must still be WebKit's own handler, called through its own method as
  // it stood at the page's start, so no later page script can stand in for it.
  const getPrototype = Object.getPrototypeOf;
  const handlerPrototype = getPrototype(handlers.kestova);
  const postMessage = handlerPrototype.postMessage;
  const postOnce = (text) => {
    try {
      const channel = handlers.kestova;
      if (!channel || getPrototype(channel) !== handlerPrototype) {
        return Promise.reject(new Error('The bridge is not available.'));
      }
      return postMessage.call(channel, text);
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const post = (text) =>
    postOnce(text).catch((error) => {
      if (error && error.name === 'InvalidAccessError') return postOnce(text);
      throw error;
    });
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;

  // A long text (a whole note) crosses in parts of at most PART characters each way, so that
  // the shell converts it a little at a time, between other work of its main loop: a message in
  // parts marked \u0001 and a last one marked \u0002, each with the token; an answer as
  // "\u0003{id}:{count}", whose parts are then asked for one by one (\u0004).
  const PART = 1 << 20;
  const split = (text) => {
    const parts = [];
    for (let at = 0; at < text.length; ) {
      let end = Math.min(at + PART, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;  // keep a pair whole
      parts.push(text.slice(at, end));
      at = end;
    }
    return parts;
  };
  const postLong = (text) => {
    if (text.length <= PART) return post(text);
    const parts = split(text);
    // Posted together: nothing of this page can come between the parts.
    for (let i = 0; i < parts.length - 1; i++) post('\u0001' + TOKEN + '\n' + parts[i]).catch(() => {});
    return post('\u0002' + TOKEN + '\n' + parts[parts.length - 1]);
  };
  const pullLong = (answer) => {
    if (typeof answer !== 'string' || answer.charCodeAt(0) !== 3) return answer;
    const [id, count] = answer.slice(1).split(':');
    // Asked for all at once rather than one after another: on a busy machine every round trip
    // waits for both processes to get a turn. The shell answers them in the order asked.
    const requests = [];
    for (let i = 0; i < Number(count); i++) requests.push(post('\u0004' + TOKEN + '\n' + id + ':' + i));
    return Promise.all(requests).then((parts) => parts.join(''));
  };
  const send = (message) => {
    message.token = TOKEN;
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return Promise.reject('The arguments cannot be sent: ' + String(error));
    }
    return postLong(text).then(pullLong).then(
      (answer) => {
        const reply = parse(answer);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (error) => {
        throw String(error && error.message ? error.message : error);
      });
  };

  // Subscriptions of this page: back-end events and this window's own events.
  const subscriptions = new Map();
  let nextId = 1;
  const subscribe = (name, handler, deliver) => {
    if (typeof handler !== 'function') return Promise.reject('A handler function is needed.');
    const id = nextId++;
    subscriptions.set(id, { name, deliver });
    return send({ kind: 'listen', name }).then(
      () => {
        let active = true;
        return () => {
          if (!active) return;
          active = false;
          subscriptions.delete(id);
          send({ kind: 'unlisten', name }).catch(() => {});
        };
      },
      (error) => {
        subscriptions.delete(id);
        throw error;
      });
  };
  // A long event comes in parts too: `more` is true for every part but the last, and no other
  // event comes between them.
  let eventParts = '';
  const receive = (name, payloadJson, more) => {
    if (more === true) {
      eventParts += payloadJson;
      return;
    }
    const whole = eventParts + payloadJson;
    eventParts = '';
    let payload = null;
    try {
      payload = parse(whole);
    } catch (error) {
      payload = null;
    }
    for (const s of Array.from(subscriptions.values())) {
      if (s.name !== name) continue;
      try {
        s.deliver(payload, name);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const op = (key, args) => send({ kind: 'module', name: key, args: args === undefined ? {} : args });
  const done = () => undefined;
  const bridge = freeze({
    invoke: (command, args) =>
      send({ kind: 'invoke', name: String(command), args: args === undefined ? {} : args }),
    listen: (event, handler) =>
      subscribe(String(event), handler, (payload, name) => handler({ event: name, payload })),
    dialog: freeze({
      open: (options) => op('plugin:dialog|open', options || {}),
      save: (options) => op('plugin:dialog|save', options || {}),
    }),
    opener: freeze({
      openUrl: (url) => op('plugin:opener|open_url', { url }).then(done),
      openPath: (path, withApp) =>
        op('plugin:opener|open_path', { path, with: withApp === undefined ? null : withApp }).then(done),
      revealItemInDir: (path) => op('plugin:opener|reveal_item_in_dir', { path }).then(done),
    }),
    clipboard: freeze({
      readText: () => op('plugin:clipboard-manager|read_text'),
      readImage: (options) =>
        op('plugin:clipboard-manager|read_image', { maxPixels: options ? options.maxPixels : 0 }),
    }),
    menu: freeze({
      popup: (items) => op('plugin:menu|popup', { items }),
    }),
    window: freeze({
      scaleFactor: () => op('plugin:window|scale_factor'),
      outerPosition: () => op('plugin:window|outer_position'),
      outerSize: () => op('plugin:window|outer_size'),
      setSize: (size) =>
        op('plugin:window|set_size', { width: size.width, height: size.height }).then(done),
      setPosition: (position, unit) =>
        op('plugin:window|set_position', { x: position.x, y: position.y, unit }).then(done),
      availableMonitors: () => op('plugin:window|available_monitors'),
      primaryMonitor: () => op('plugin:window|primary_monitor'),
      startDragging: () => op('plugin:window|start_dragging').then(done),
      toggleMaximize: () => op('plugin:window|internal_toggle_maximize').then(done),
      setDocumentEdited: (edited) =>
        op('plugin:window|set_document_edited', { edited: edited === true }).then(done),
      writtenForClose: () => op('plugin:window|written_for_close').then(done),
      onCloseRequested: (handler) =>
        subscribe('window:close-requested', handler, () => handler()),
      onResized: (handler) => subscribe('window:resized', handler, () => handler()),
      onMoved: (handler) => subscribe('window:moved', handler, () => handler()),
      onDragDrop: (handler) => subscribe('window:drag-drop', handler, (payload) => handler(payload)),
    }),
  });
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__KESTOVA__', fixed(bridge));
  Object.defineProperty(window, '__KESTOVA_RECEIVE__', fixed(receive));

  if (REPORT_FIRST_PAINT) {
    const report = () =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => send({ kind: 'painted' }).catch(() => {})));
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', report, { once: true });
    } else {
      report();
    }
  }
})();
)JS";

// Replaces the first occurrence in place and leaves later ones alone, so each placeholder must
// stand exactly once in the template. The value goes in without quoting or escaping: the caller
// must pass text that is valid JavaScript at that spot.
void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  // Fails when the template and the placeholder names used below have drifted apart. With NDEBUG
  // the check is gone, and replace() then throws std::out_of_range because npos lies past the end.
  assert(at != std::string::npos);
  text.replace(at, placeholder.size(), value);
}

}  // namespace

// Checks the whole token before building anything, so a refused one gives an empty string rather
// than a half-filled script. The empty result is the only sign of refusal, and a page given it
// would have no __KESTOVA__ to call. For example, "a1B2" is accepted while "a-1" and "a'b" are
// refused.
std::string bridge_user_script(std::string_view token, bool report_first_paint) {
  // isalnum is undefined for negative values other than EOF, which a plain char can hold for bytes
  // above 127, hence the cast.
  for (const char c : token) {
    // The token is pasted into the script, so it may hold nothing that could end the literal.
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  }
  // A copy, as the constant template serves every call and must keep its placeholders.
  std::string script(kScript);
  // The quotes around the token belong to the template, so the bare value goes in: abc123 gives
  // const TOKEN = 'abc123'. It cannot bring in a second placeholder for the next step, since @ is
  // neither a letter nor a digit.
  replace_once(script, "@TOKEN@", token);
  // This placeholder has no quotes in the template, so the words become JavaScript booleans. A
  // quoted 'false' would count as true in the script's if and turn the paint report on.
  replace_once(script, "@REPORT@", report_first_paint ? "true" : "false");
  return script;
}

}  // namespace kestova

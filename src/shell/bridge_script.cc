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
  const channel = handlers && handlers.kestova;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;

  const send = (message) => {
    message.token = TOKEN;
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return Promise.reject('The arguments cannot be sent: ' + String(error));
    }
    return post(text).then(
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
  const receive = (name, payloadJson) => {
    let payload = null;
    try {
      payload = parse(payloadJson);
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

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  assert(at != std::string::npos);
  text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string bridge_user_script(std::string_view token, bool report_first_paint) {
  for (const char c : token) {
    // The token is pasted into the script, so it may hold nothing that could end the literal.
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  }
  std::string script(kScript);
  replace_once(script, "@TOKEN@", token);
  replace_once(script, "@REPORT@", report_first_paint ? "true" : "false");
  return script;
}

}  // namespace kestova

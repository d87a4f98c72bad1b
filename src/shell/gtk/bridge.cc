// The shell's end of the script bridge: every message of a page is checked (its window's token,
// the page's origin, the capability for module operations) and then handed to the command
// dispatch, a subscription or a module operation. Main thread.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "base/serial_worker.h"
#include "base/utf8.h"
#include "shell/bridge_message.h"
#include "shell/capability.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_impl.h"

namespace kestova::gtk {

namespace {

// The longest text that crosses to the page in one piece; longer answers and events go in parts
// of this many bytes at most, so that converting them for the page never holds the main loop
// long (the user script puts them together).
constexpr size_t kPart = 1 << 20;

// The first byte of the messages of the user script's protocol for long texts
// (shell/bridge_script.cc), before the token and a newline.
constexpr char kMessagePart = '\x01';        // a part of a long message; more follow
constexpr char kLastMessagePart = '\x02';    // the last part: the message is complete
constexpr char kLongAnswer = '\x03';         // (in an answer) the answer is held in parts
constexpr char kAnswerPartRequest = '\x04';  // asks for one part of a held answer

// Where each part of `text` ends: at most kPart bytes after the last, never inside a UTF-8
// sequence.
std::vector<size_t> part_ends(std::string_view text) {
  std::vector<size_t> ends;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(start + kPart, text.size());
    while (end < text.size() && end > start + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

// Long answers whose parts the page has yet to ask for, by id. Main thread only. Only the
// newest few are kept: a page that went away never asks for the rest.
struct LongAnswer {
  std::string text;
  std::vector<size_t> ends;
};
constexpr size_t kLongAnswersKept = 16;
std::map<uint64_t, LongAnswer>& long_answers() {
  static auto* answers = new std::map<uint64_t, LongAnswer>();
  return *answers;
}

// The text that stands for a long answer: "\x03{id}:{parts}".
std::string hold_long_answer(std::string text) {
  static uint64_t next_id = 1;
  auto& answers = long_answers();
  if (answers.size() >= kLongAnswersKept) answers.erase(answers.begin());
  const uint64_t id = next_id++;
  auto ends = part_ends(text);
  const size_t parts = ends.size();
  answers.emplace(id, LongAnswer{std::move(text), std::move(ends)});
  return kLongAnswer + std::to_string(id) + ":" + std::to_string(parts);
}

// Part `request` ("{id}:{index}") of a held answer; the last part releases it.
Result<std::string> long_answer_part(std::string_view request) {
  const size_t colon = request.find(':');
  uint64_t id = 0;
  size_t index = 0;
  if (colon == std::string_view::npos ||
      std::from_chars(request.data(), request.data() + colon, id).ec != std::errc() ||
      std::from_chars(request.data() + colon + 1, request.data() + request.size(), index).ec !=
          std::errc()) {
    return fail("Invalid bridge message.");
  }
  auto& answers = long_answers();
  const auto it = answers.find(id);
  if (it == answers.end() || index >= it->second.ends.size()) {
    return fail("The answer is no longer available.");
  }
  const size_t start = index == 0 ? 0 : it->second.ends[index - 1];
  std::string part = it->second.text.substr(start, it->second.ends[index] - start);
  if (index + 1 == it->second.ends.size()) answers.erase(it);
  return part;
}

}  // namespace

struct BridgeResponder::Slot {
  GRef<JSCContext> context;
  ReplyRef reply;

  Slot(WebKitScriptMessageReply* r, JSCContext* c)
      : context(GRef<JSCContext>::retain(c)), reply(r) {}
  ~Slot() {
    // WebKit objects are released on the main thread, where they live: the closure owns the
    // references and lets them go when the main loop has run it.
    if (!is_main_thread()) {
      post_to_main([context = std::move(context), reply = std::move(reply)] {});
    }
  }
  void send(std::string text) {
    if (text.size() > kPart) text = hold_long_answer(std::move(text));
    GRef<JSCValue> value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }
};

BridgeResponder::BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context)
    : slot_(std::make_shared<Slot>(reply, context)) {}

BridgeResponder::~BridgeResponder() {
  if (!answered_) deliver(bridge_reply_error("The call ended without an answer."));
}

void BridgeResponder::resolve(std::string json_text) { deliver(bridge_reply_value(json_text)); }

void BridgeResponder::reply_part(std::string part) { deliver(std::move(part)); }

void BridgeResponder::reject(std::string message) { deliver(bridge_reply_error(message)); }

void BridgeResponder::deliver(std::string reply_text) {
  if (answered_.exchange(true)) return;
  if (is_main_thread()) {
    slot_->send(std::move(reply_text));
  } else {
    post_to_main(
        [slot = slot_, text = std::move(reply_text)]() mutable { slot->send(std::move(text)); });
  }
}

void ShellWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(value));
  // The text is parsed where GLib put it, with no copy into a std::string: a message may carry
  // a whole note.
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  std::string_view message_text = text ? std::string_view(text.get()) : std::string_view();
  if (!message_text.empty() && message_text[0] >= kMessagePart &&
      message_text[0] <= kAnswerPartRequest) {
    // A part of a long message, or a request for a part of a long answer (the user script's
    // protocol): each carries the token, and is refused unless it comes from our own page.
    const char mark = message_text[0];
    const size_t newline = message_text.find('\n');
    if (newline == std::string_view::npos || message_text.substr(1, newline - 1) != token_ ||
        !shows_own_page()) {
      pending_parts_.clear();
      responder->reject("Invalid bridge message.");
      return;
    }
    const std::string_view rest = message_text.substr(newline + 1);
    if (mark == kAnswerPartRequest) {
      auto part = long_answer_part(rest);
      if (!part.ok()) return responder->reject(part.message());
      return responder->reply_part(std::move(*part));
    }
    if (mark != kMessagePart && mark != kLastMessagePart) {
      pending_parts_.clear();
      return responder->reject("Invalid bridge message.");
    }
    pending_parts_.emplace_back(rest);
    if (mark == kMessagePart) return responder->resolve("null");
    waiting_messages_.push_back(
        {std::string(), std::move(responder), true, std::exchange(pending_parts_, {})});
    return handle_waiting_messages();
  }
  if (reading_long_message_) {
    // A long message is being parsed on the parsing worker: later messages queue behind it, so that
    // the page's calls are handled in the order it sent them.
    waiting_messages_.push_back({std::string(message_text), std::move(responder), false});
    return;
  }
  handle_parsed(parse_bridge_message(message_text), std::move(responder));
}

namespace {

// A long message's parts joined once, at their full size: appended part by part as they came,
// the text would be copied again each time its buffer grew.
std::string joined_parts(std::vector<std::string>& parts) {
  size_t size = 0;
  for (const auto& part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (auto& part : parts) text += std::exchange(part, std::string());
  return text;
}

}  // namespace

void ShellWindow::handle_waiting_messages() {
  while (!waiting_messages_.empty() && !reading_long_message_) {
    WaitingMessage message = std::move(waiting_messages_.front());
    waiting_messages_.pop_front();
    if (!message.long_message) {
      handle_parsed(parse_bridge_message(message.text), std::move(message.responder));
      continue;
    }
    // Parsing ten megabytes takes tens of milliseconds, so a long message is parsed on the
    // window's parsing worker and the main loop stays responsive meanwhile. Without a thread for
    // the worker it is parsed here.
    if (!long_message_parser_) long_message_parser_ = SerialWorker::try_make();
    if (!long_message_parser_) {
      handle_parsed(parse_bridge_message(joined_parts(message.parts)),
                    std::move(message.responder));
      continue;
    }
    reading_long_message_ = true;
    // The job holds the window only weakly; the window is reached, and the call answered, on
    // the main thread.
    long_message_parser_->post([weak = weak_from_this(), parts = std::move(message.parts),
                                responder = std::move(message.responder)]() mutable {
      std::string text = joined_parts(parts);
      auto parsed = std::make_shared<Result<BridgeMessage>>(parse_bridge_message(text));
      text = std::string();
      post_to_main([weak, parsed, responder = std::move(responder)]() mutable {
        auto window = weak.lock();
        if (!window) return;
        window->reading_long_message_ = false;
        window->handle_parsed(std::move(*parsed), std::move(responder));
        window->handle_waiting_messages();
      });
    });
  }
}

void ShellWindow::handle_parsed(Result<BridgeMessage> parsed,
                                std::shared_ptr<BridgeResponder> responder) {
  if (!parsed.ok()) {
    responder->reject(parsed.message());
    return;
  }
  BridgeMessage& message = *parsed;
  // Only messages from the page of this window, showing the application's origin, are acted
  // on. Frames of other origins cannot read the token.
  const bool own_page = message.token == token_ && shows_own_page();
  auto refuse = [&](const std::string& key) {
    responder->reject("Command " + key + " not allowed by ACL");
  };
  const Capability& capability = shell_.context().capability;

  switch (message.kind) {
    case BridgeMessage::Kind::kInvoke: {
      if (!own_page) return refuse(message.name);
      CommandCall call{message.name, std::move(message.args), shell_.app_handle(), handle()};
      bool handled = false;
      try {
        handled = shell_.hooks().dispatch(std::move(call), responder, shell_.state());
      } catch (const std::exception& e) {
        responder->reject(std::string("The command failed: ") + e.what());
        return;
      }
      if (!handled) responder->reject("Command " + message.name + " not found");
      return;
    }
    case BridgeMessage::Kind::kListen:
    case BridgeMessage::Kind::kUnlisten: {
      const bool listen = message.kind == BridgeMessage::Kind::kListen;
      const char* key = listen ? kListenKey : kUnlistenKey;
      if (auto allowed = check_module_command(capability, key, label_, own_page); !allowed.ok()) {
        responder->reject(allowed.message());
        return;
      }
      int& count = subscriptions_[message.name];
      count = listen ? count + 1 : std::max(0, count - 1);
      if (count == 0) subscriptions_.erase(message.name);
      responder->resolve("null");
      if (listen) shell_.deliver_held_events(*this);
      return;
    }
    case BridgeMessage::Kind::kModule: {
      if (auto allowed = check_module_command(capability, message.name, label_, own_page);
          !allowed.ok()) {
        responder->reject(allowed.message());
        return;
      }
      const auto& operations = module_operations();
      const auto op = operations.find(message.name);
      if (op == operations.end()) {
        responder->reject("Command " + message.name + " not found");
        return;
      }
      op->second(*this, message.args, responder);
      return;
    }
    case BridgeMessage::Kind::kPainted: {
      if (!own_page) return refuse("painted");
      // Benchmarks read this line (bench/startup.mjs): the wall clock in milliseconds.
      const gint64 now_us = g_get_real_time();
      std::printf("kestova: first paint at %lld ms\n", static_cast<long long>(now_us / 1000));
      std::fflush(stdout);
      responder->resolve("null");
      return;
    }
  }
}

void ShellWindow::deliver_event(const std::string& name, const std::string& payload_json) {
  if (!subscriptions_.contains(name) || !shows_own_page()) return;
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
  if (payload_json.size() <= kPart && outgoing_events_.empty()) {
    return call_receive(name, payload_json, /*more=*/false);
  }
  // A long payload goes to the page in parts, one per iteration of the main loop, so that the
  // loop is never held for long; events emitted meanwhile queue behind the parts, keeping their
  // order.
  const auto ends = part_ends(payload_json);
  size_t start = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    outgoing_events_.push_back(
        {name, payload_json.substr(start, ends[i] - start), i + 1 < ends.size()});
    start = ends[i];
  }
  if (payload_json.empty()) outgoing_events_.push_back({name, payload_json, false});
  if (!sending_events_) {
    sending_events_ = true;
    post_to_main([weak = weak_from_this()] {
      if (auto window = weak.lock()) window->send_next_event_part();
    });
  }
}

void ShellWindow::send_next_event_part() {
  if (outgoing_events_.empty()) {
    sending_events_ = false;
    return;
  }
  const OutgoingEvent part = std::move(outgoing_events_.front());
  outgoing_events_.pop_front();
  if (shows_own_page()) call_receive(part.name, part.payload, part.more);
  post_to_main([weak = weak_from_this()] {
    if (auto window = weak.lock()) window->send_next_event_part();
  });
}

void ShellWindow::call_receive(const std::string& name, const std::string& payload_json,
                               bool more) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_.get(),
      more ? "window.__KESTOVA_RECEIVE__(name, payload, true);"
           : "window.__KESTOVA_RECEIVE__(name, payload);",
      -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kestova::gtk

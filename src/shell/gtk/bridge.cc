// The shell's end of the script bridge: every message of a page is checked (its window's token,
// the page's origin, the capability for module operations) and then handed to the command
// dispatch, a subscription or a module operation. Main thread.
#include <cstdio>

#include "base/utf8.h"
#include "shell/bridge_message.h"
#include "shell/capability.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_impl.h"

namespace kestova::gtk {

struct BridgeResponder::Slot {
  JSCContext* context = nullptr;
  WebKitScriptMessageReply* raw = nullptr;

  Slot(WebKitScriptMessageReply* r, JSCContext* c)
      : context(JSC_CONTEXT(g_object_ref(c))), raw(webkit_script_message_reply_ref(r)) {}
  ~Slot() {
    // WebKit objects are released where they live.
    auto release = [context = context, raw = raw] {
      webkit_script_message_reply_unref(raw);
      g_object_unref(context);
    };
    if (is_main_thread()) {
      release();
    } else {
      post_to_main(release);
    }
  }
  void send(const std::string& text) {
    GRef<JSCValue> value = GRef<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(raw, value.get());
  }
};

BridgeResponder::BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context)
    : slot_(std::make_shared<Slot>(reply, context)) {}

BridgeResponder::~BridgeResponder() {
  if (!answered_) deliver(bridge_reply_error("The call ended without an answer."));
}

void BridgeResponder::resolve(std::string json_text) { deliver(bridge_reply_value(json_text)); }

void BridgeResponder::reject(std::string message) { deliver(bridge_reply_error(message)); }

void BridgeResponder::deliver(std::string reply_text) {
  if (answered_.exchange(true)) return;
  if (is_main_thread()) {
    slot_->send(reply_text);
  } else {
    post_to_main([slot = slot_, text = std::move(reply_text)] { slot->send(text); });
  }
}

void ShellWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(value));
  // Read in place: a message may carry a whole note.
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  auto parsed = parse_bridge_message(text ? std::string_view(text.get()) : std::string_view());
  text.reset();
  if (!parsed.ok()) {
    responder->reject(parsed.message());
    return;
  }
  BridgeMessage& message = *parsed;
  // Only the page of this window, showing the application's origin, is heard. Frames of other
  // origins cannot read the token.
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
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_.get(), "window.__KESTOVA_RECEIVE__(name, payload);", -1,
      g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kestova::gtk

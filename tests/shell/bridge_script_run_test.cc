// The bridge's user script run in JavaScriptCore against a stand-in for WebKit's message
// handlers (only where the desktop build's JavaScriptCore is at hand).
#ifdef KESTOVA_TEST_WITH_JSC
#include <string>

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "shell/bridge_script.h"

namespace kestova {
namespace {

// Evaluates `code` in `context` and answers its value as text.
std::string run(JSCContext* context, const std::string& code) {
  JSCValue* value = jsc_context_evaluate(context, code.c_str(), -1);
  char* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return result;
}

TEST(BridgeScriptRun, SendsAgainThroughAFreshHandlerWhenWebKitRefusedAStaleOne) {
  JSCContext* context = jsc_context_new();
  // WebKit hands the page a handler object per look-up; one it has invalidated refuses every
  // message with an InvalidAccessError, before sending it. The first two look-ups here give an
  // invalidated one, later ones a working one.
  run(context, R"JS(
    var window = globalThis;
    var document = { readyState: 'complete' };
    var sent = [];
    var lookups = 0;
    const Handler = function () {};
    Handler.prototype.postMessage = function (text) {
      return this.valid ? accept(text) : refuse();
    };
    const refuse = () => {
      const error = new Error('The object does not support the operation or argument.');
      error.name = 'InvalidAccessError';
      return Promise.reject(error);
    };
    const accept = (text) => {
      sent.push(JSON.parse(text).name);
      return Promise.resolve(JSON.stringify({ ok: true, value: 42 }));
    };
    const handler = (valid) => Object.assign(new Handler(), { valid });
    window.webkit = { messageHandlers: { get kestova() { lookups += 1; return handler(lookups > 2); } } };
  )JS");
  run(context, bridge_user_script("abc", false));
  run(context, R"JS(
    var outcome = 'pending';
    window.__KESTOVA__.invoke('get_trees', {}).then(
      (value) => { outcome = 'value ' + value; },
      (error) => { outcome = 'refused: ' + error; });
  )JS");
  EXPECT_EQ(run(context, "outcome"), "value 42");
  EXPECT_EQ(run(context, "sent.join()"), "get_trees");
  g_object_unref(context);
}

}  // namespace
}  // namespace kestova
#endif

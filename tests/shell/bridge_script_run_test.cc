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

// A long answer comes as a handle to parts the page then asks for: it asks for all of them
// before the first comes back, and puts them together in their order whatever order their
// answers come in.
TEST(BridgeScriptRun, AsksForThePartsOfALongAnswerAtOnceAndJoinsThemInOrder) {
  JSCContext* context = jsc_context_new();
  run(context, R"JS(
    var window = globalThis;
    var document = { readyState: 'complete' };
    var asked = [];
    var pending = [];
    const parts = ['{"ok":true,', '"value":"long ', 'text"}'];
    const Handler = function () {};
    Handler.prototype.postMessage = function (text) {
      if (text.charCodeAt(0) !== 4) return Promise.resolve('\u00037:3');
      const index = Number(text.split(':')[1]);
      asked.push(text.slice(text.indexOf('\n') + 1));
      return new Promise((resolve) => pending.push(() => resolve(parts[index])));
    };
    const channel = new Handler();
    window.webkit = { messageHandlers: { get kestova() { return channel; } } };
  )JS");
  run(context, bridge_user_script("abc", false));
  run(context, R"JS(
    var outcome = 'pending';
    window.__KESTOVA__.invoke('read_file', {}).then(
      (value) => { outcome = 'value ' + value; },
      (error) => { outcome = 'refused: ' + error; });
  )JS");
  EXPECT_EQ(run(context, "asked.join()"), "7:0,7:1,7:2");
  EXPECT_EQ(run(context, "outcome"), "pending");
  run(context, "pending.reverse().forEach((answer) => answer())");
  EXPECT_EQ(run(context, "outcome"), "value long text");
  g_object_unref(context);
}

}  // namespace
}  // namespace kestova
#endif

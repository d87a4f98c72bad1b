// Owning holders for GLib memory, GObject references and the boxed values of GTK and WebKit, so
// that nothing GLib-allocated is freed by hand outside this file. Main thread, like every GTK and
// WebKit object.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kestova::gtk {

// One strong reference to a GObject (or nothing).
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own to an object it does not own ("transfer none").
  static GRef retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return adopt(object);
  }
  // Takes the floating reference of a new object (a new widget), or adds a reference of its own
  // when the object is no longer floating.
  static GRef sink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return adopt(object);
  }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up the reference to the caller.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GStrvDeleter {
  void operator()(char** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// A list whose links are owned; the elements are not ("transfer container").
struct GListDeleter {
  void operator()(GList* list) const { g_list_free(list); }
};
using GListPtr = std::unique_ptr<GList, GListDeleter>;

// A list of g_malloc'd strings, links and strings owned ("transfer full").
struct GSListOfStringsDeleter {
  void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};
using GSListOfStringsPtr = std::unique_ptr<GSList, GSListOfStringsDeleter>;

// A value of a boxed type, freed by the type's own function (`Free` is its _unref or _free).
template <class T, void (*Free)(T*)>
struct BoxedDeleter {
  void operator()(T* value) const { Free(value); }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, BoxedDeleter<GdkEvent, gdk_event_free>>;
using GtkTargetListPtr =
    std::unique_ptr<GtkTargetList, BoxedDeleter<GtkTargetList, gtk_target_list_unref>>;
using WebKitUserScriptPtr =
    std::unique_ptr<WebKitUserScript, BoxedDeleter<WebKitUserScript, webkit_user_script_unref>>;
using WebKitApplicationInfoPtr =
    std::unique_ptr<WebKitApplicationInfo,
                    BoxedDeleter<WebKitApplicationInfo, webkit_application_info_unref>>;
// A cairo surface, such as the snapshot WebKit hands over.
using CairoSurfacePtr =
    std::unique_ptr<cairo_surface_t, BoxedDeleter<cairo_surface_t, cairo_surface_destroy>>;

// One reference to a script message's reply, which the page's call waits on. Copyable, so that
// a closure holding it can be posted to the main thread.
class ReplyRef {
 public:
  // Adds a reference of its own ("transfer none").
  explicit ReplyRef(WebKitScriptMessageReply* reply)
      : reply_(reply != nullptr ? webkit_script_message_reply_ref(reply) : nullptr) {}
  ReplyRef(const ReplyRef& other) : ReplyRef(other.reply_) {}
  ReplyRef(ReplyRef&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}
  ReplyRef& operator=(ReplyRef other) noexcept {
    std::swap(reply_, other.reply_);
    return *this;
  }
  ~ReplyRef() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
  }

  WebKitScriptMessageReply* get() const { return reply_; }

 private:
  WebKitScriptMessageReply* reply_ = nullptr;
};

// The text of a GError, or `fallback` when there is none.
inline std::string error_message(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

// Takes a "transfer full" string into a std::string ("" for null).
inline std::string take_string(char* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace kestova::gtk

// Build tool: writes the application icon at the sizes the desktop's icon theme expects, from
// the one large picture the executable carries (src/app/icons).
//
//   scale_icon <source.png> <output folder> <size>...
//
// writes <output folder>/<size>x<size>.png for each size, square, the picture reduced to fit
// and centred. Exits non-zero with a message when the source cannot be read or an output cannot
// be written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

int fail(const std::string& what, GError* error) {
  std::fprintf(stderr, "scale_icon: %s: %s\n", what.c_str(), error ? error->message : "failed");
  if (error) g_error_free(error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: scale_icon <source.png> <output folder> <size>...\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!source) return fail(argv[1], error);
  const int width = gdk_pixbuf_get_width(source);
  const int height = gdk_pixbuf_get_height(source);
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "scale_icon: not a size: %s\n", argv[i]);
      return 2;
    }
    // A picture that is not square keeps its proportions inside a transparent square.
    const int w = width >= height ? size : std::max(1, size * width / height);
    const int h = width >= height ? std::max(1, size * height / width) : size;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, w, h, GDK_INTERP_HYPER);
    GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    if (!scaled || !square) return fail("scaling to " + std::to_string(size), nullptr);
    gdk_pixbuf_fill(square, 0);
    gdk_pixbuf_copy_area(scaled, 0, 0, w, h, square, (size - w) / 2, (size - h) / 2);
    const std::string out = std::string(argv[2]) + "/" + std::to_string(size) + "x" +
                            std::to_string(size) + ".png";
    const bool saved = gdk_pixbuf_save(square, out.c_str(), "png", &error, nullptr);
    g_object_unref(scaled);
    g_object_unref(square);
    if (!saved) return fail(out, error);
  }
  g_object_unref(source);
  return 0;
}

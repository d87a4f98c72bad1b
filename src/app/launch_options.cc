/*
 * Turns the argument list into one LaunchMode. A first pass only collects flags and paths; the
 * combinations are judged afterwards, so the order of the options does not matter. With a note
 * path given, decide_screenshot checks both files and fills in the mode, otherwise the result is a
 * demo mode or the default one. The checks stop at the first failure, so their order decides which
 * message the user sees.
 */
#include "app/launch_options.h"

#include <optional>

#include <sys/stat.h>

#include "base/paths.h"

namespace kestova {

const char* launch_mode_data_subfolder(const LaunchMode& mode) {
  switch (mode.kind) {
    case LaunchMode::Kind::kNormal:
      return "";
    case LaunchMode::Kind::kDemo:
      return "demo";
    case LaunchMode::Kind::kDemoZhCn:
      return "demo-zh-cn";
    case LaunchMode::Kind::kScreenshot:
      return "screenshot";
  }
  // Reached only when the kind holds a value outside the cases above; it is then treated like the
  // normal mode.
  return "";
}

Result<fs::path> absolutize_path(const fs::path& path) {
  if (!path.native().empty() && path.native()[0] == '/') return path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return fail(error_text(ec));
  return cwd / path;
}

bool has_png_extension(const fs::path& path) { return has_extension(path, "png"); }

namespace {

bool stat_follow(const fs::path& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

Result<LaunchMode> decide_screenshot(const fs::path& note_arg,
                                     const std::optional<fs::path>& output_arg, bool overwrite) {
  auto note = absolutize_path(note_arg);
  if (!note.ok()) return note.error();
  std::error_code ec;
  // Canonicalising needs the file to exist and follows symbolic links, so the checks below see the
  // target: a link a.md that points to b.txt is refused for its extension.
  fs::path canonical = fs::canonical(*note, ec);
  if (ec) {
    return fail("Could not open screenshot note " + path_text(*note) + ": " + error_text(ec));
  }
  struct stat st;
  // The short-circuit matters: `st` is filled only when stat succeeds, so its mode is read after
  // that test.
  if (!stat_follow(canonical, &st) || !S_ISREG(st.st_mode) || !has_extension(canonical, "md")) {
    return fail("--screenshot-note must reference an existing .md file.");
  }
  if (!output_arg) return fail("--screenshot-output is required for screenshot mode.");
  auto output = absolutize_path(*output_arg);
  if (!output.ok()) return output.error();
  if (!has_png_extension(*output)) return fail("--screenshot-output must end in .png.");
  const auto parent = path_parent(*output);
  if (!parent) return fail("Screenshot output must have a parent directory.");
  // The output file itself may be missing, but its folder must already exist, since nothing here
  // creates it.
  if (!stat_follow(*parent, &st) || !S_ISDIR(st.st_mode)) {
    return fail("Screenshot output directory does not exist: " + path_text(*parent));
  }
  // A successful stat means that something already has this name; --overwrite is needed to go on.
  if (stat_follow(*output, &st) && !overwrite) {
    return fail("Screenshot output already exists: " + path_text(*output) +
                " (pass --overwrite to replace it).");
  }
  LaunchMode mode;
  mode.kind = LaunchMode::Kind::kScreenshot;
  mode.note_path = std::move(canonical);
  mode.output_path = std::move(*output);
  return mode;
}

}  // namespace

Result<LaunchMode> parse_launch_options(const std::vector<std::string>& args) {
  bool demo = false, demo_zh = false, overwrite = false;
  std::optional<fs::path> note, output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--demo") {
      demo = true;
    } else if (arg == "--demo-zh-CN") {
      demo_zh = true;
    } else if (arg == "--overwrite") {
      overwrite = true;
    } else if (arg == "--screenshot-note") {
      if (note) return fail("--screenshot-note can only be supplied once.");
      if (i + 1 >= args.size()) return fail("--screenshot-note requires a Markdown file path.");
      // Advancing `i` consumes the value, so the loop does not read it as an option: in
      // "--screenshot-note --demo" the text "--demo" is the path. The bounds test above makes the
      // access valid.
      note = fs::path(args[++i]);
    } else if (arg == "--screenshot-output") {
      if (output) return fail("--screenshot-output can only be supplied once.");
      if (i + 1 >= args.size()) return fail("--screenshot-output requires a PNG file path.");
      output = fs::path(args[++i]);
    }
  }

  if (demo && demo_zh) return fail("--demo and --demo-zh-CN cannot be combined.");
  if (note) {
    if (demo || demo_zh) return fail("Demo modes cannot be combined with --screenshot-note.");
    return decide_screenshot(*note, output, overwrite);
  }
  // Without a note, either screenshot option alone is an error; a demo flag beside it selects the
  // message about combining modes instead.
  if (output || overwrite) {
    if (demo || demo_zh) return fail("Demo modes cannot be combined with --screenshot-note.");
    return fail("--screenshot-note is required for screenshot mode.");
  }
  LaunchMode mode;
  if (demo) mode.kind = LaunchMode::Kind::kDemo;
  if (demo_zh) mode.kind = LaunchMode::Kind::kDemoZhCn;
  return mode;
}

}  // namespace kestova

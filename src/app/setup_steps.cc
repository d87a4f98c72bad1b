#include "app/setup_steps.h"

#include "base/result.h"

namespace kestova::setup_steps {

namespace fs = std::filesystem;

Result<std::shared_ptr<AppPaths>> open_app_paths(const fs::path& data_dir, const LaunchMode& mode) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(error_text(ec));
  auto paths = std::make_shared<AppPaths>();
  paths->data_dir = data_dir;
  paths->launch_mode = mode;
  return paths;
}

Status purge_deleted_tutorial_notes(const AppPaths&) { return Status::Ok(); }
Status create_tutorial_workspace(const AppPaths&) { return Status::Ok(); }

Status seed_demo_workspace(const AppPaths&) { return Status::Ok(); }
Status seed_demo_zh_cn_workspace(const AppPaths&) { return Status::Ok(); }
Status seed_screenshot_workspace(const AppPaths&, const fs::path&) { return Status::Ok(); }

std::shared_ptr<WatchState> new_watch_state() { return nullptr; }
Status sync_note_watchers(const std::shared_ptr<AppHandle>&, const std::shared_ptr<AppPaths>&,
                          const std::shared_ptr<WatchState>&) {
  return Status::Ok();
}

bool notes_cloudkit_is_available() { return false; }
void start_cloudkit_push_subscriptions(const std::shared_ptr<AppHandle>&) {}
void start_background_sync_polling(const std::shared_ptr<AppHandle>&) {}

}  // namespace kestova::setup_steps

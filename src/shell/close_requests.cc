/*
 * Turns the user's requests and the pages' replies into next steps by way of a map of open asks
 * and a quitting flag. close() and quit() enter a label under a fresh number; answered(),
 * wait_ran_out() and window_gone() go through settle(), which takes the entry out and decides what
 * follows. While a quit is pending, settle() closes no single window and gives kQuit once the map
 * is empty.
 */
#include "shell/close_requests.h"

namespace kestova {

CloseRequests::CloseStep CloseRequests::close(const Page& page) {
  if (waiting_.contains(page.label)) return {Close::kWaiting};
  if (!page.unsaved) return {Close::kNow};
  if (!page.listens) return {Close::kAskUser};
  waiting_[page.label] = ++last_ask_;
  return {Close::kAskPage, last_ask_};
}

CloseRequests::QuitStep CloseRequests::quit(const std::vector<Page>& pages) {
  QuitStep step;
  quitting_ = true;
  for (const Page& page : pages) {
    if (!page.unsaved || !page.listens || waiting_.contains(page.label)) continue;
    waiting_[page.label] = ++last_ask_;
    step.ask.emplace_back(page.label, last_ask_);
  }
  if (waiting_.empty()) {
    quitting_ = false;
    step.now = true;
  }
  return step;
}

CloseRequests::Then CloseRequests::answered(const std::string& label) {
  return settle(waiting_.find(label));
}

CloseRequests::Then CloseRequests::wait_ran_out(const std::string& label, unsigned ask) {
  const auto it = waiting_.find(label);
  // If a page is asked as 1, answers and is asked again as 2, a late end of wait 1 finds 2 here
  // and leaves the newer wait alone.
  if (it == waiting_.end() || it->second != ask) return Then::kNothing;
  return settle(it);
}

CloseRequests::Then CloseRequests::window_gone(const std::string& label) {
  const auto it = waiting_.find(label);
  if (it == waiting_.end()) return Then::kNothing;
  // Its window is gone already: nothing is left to close, but a quit may be waiting for it.
  return settle(it) == Then::kQuit ? Then::kQuit : Then::kNothing;
}

CloseRequests::Then CloseRequests::settle(std::map<std::string, unsigned>::iterator it) {
  if (it == waiting_.end()) return Then::kNothing;
  waiting_.erase(it);
  if (!quitting_) return Then::kCloseWindow;
  if (!waiting_.empty()) return Then::kNothing;
  quitting_ = false;
  return Then::kQuit;
}

}  // namespace kestova

// Closing a window, or quitting, while a page holds edits it has not written: the page is asked
// to write them first, and the window goes (or the application quits) once every page asked has
// answered or its wait ran out. Edits still unsaved then are the user's question, which the shell
// asks. A window with nothing unsaved closes at once, without a word to its page.
//
// This is the bookkeeping only; the shell asks the pages, times their waits, asks the user and
// closes. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestova {

// How long a page may take to write what it holds before the window closes all the same (after
// the question, since its edits are then not known to be saved).
inline constexpr unsigned kPageWriteWaitMs = 5000;

// The event that asks a page to write what it holds; it answers with the window operation
// "written_for_close".
inline constexpr char kCloseRequestedEvent[] = "window:close-requested";

class CloseRequests {
 public:
  // What a page has, as the shell knows it when a close or quit is asked for.
  struct Page {
    std::string label;
    // The page said it holds edits that are not written (typing not handed over included).
    bool unsaved = false;
    // The page listens for the request to write before closing.
    bool listens = false;
  };

  enum class Close {
    kNow,      // nothing unsaved: close the window
    kAskUser,  // unsaved, and the page cannot be asked: the question decides
    kAskPage,  // ask the page to write (and time its wait, `ask` of the answer)
    kWaiting,  // the page was asked already; its answer decides
  };
  struct CloseStep {
    Close next;
    unsigned ask = 0;  // with kAskPage: the number that the wait's end names
  };
  // The user asked to close `page`'s window.
  CloseStep close(const Page& page);

  struct QuitStep {
    // The pages to ask now (label, ask number); pages already asked are waited for as they are.
    std::vector<std::pair<std::string, unsigned>> ask;
    // Nothing to wait for: quit now (after the question when a page still holds unsaved edits).
    bool now = false;
  };
  // The user asked to quit with these windows open.
  QuitStep quit(const std::vector<Page>& pages);

  enum class Then {
    kNothing,      // not waited for (a late or stray answer), or other pages are still waited for
    kCloseWindow,  // close the window (after the question when its edits are still unsaved)
    kQuit,         // quit (after the question when a page still holds unsaved edits)
  };
  // The page of `label` answered: it wrote what it held, or failed to.
  Then answered(const std::string& label);
  // The wait of ask `ask` for `label` ran out; an ask answered or replaced since changes nothing.
  Then wait_ran_out(const std::string& label, unsigned ask);
  // The window of `label` is gone; a quit that waited only for it goes on.
  Then window_gone(const std::string& label);

 private:
  Then settle(std::map<std::string, unsigned>::iterator it);

  std::map<std::string, unsigned> waiting_;  // label -> number of the ask its page has not answered
  unsigned last_ask_ = 0;
  bool quitting_ = false;
};

}  // namespace kestova

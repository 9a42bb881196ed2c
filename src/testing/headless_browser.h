// Headless Chromium for the tests that look at the HTML page as a browser
// shows it: the DOM after the page loaded (--dump-dom) and a screenshot.
// Every run has a profile of its own, and is killed with all its processes
// when it has not ended within a bounded wait.
#pragma once

#include <string>
#include <vector>

namespace plenzor::testing {

// The browser to run: PLENZOR_CHROMIUM when set, else chromium (or
// chromium-browser) on PATH. Empty when there is none.
std::string FindChromium();

struct BrowserRun {
  bool finished = false;  // ended by itself within the wait
  int status = -1;        // its exit status when it did
  std::string out;        // standard output
  std::string err;        // standard error, for a failure's message
};

// Runs Chromium headless on the page at `page_path` (absolute) with the
// given switches besides the fixed ones (no network, no first-run, no
// sync; --no-sandbox only as root).
BrowserRun RunHeadless(const std::string& chromium,
                       const std::vector<std::string>& switches,
                       const std::string& page_path);

// The page's DOM as Chromium serialises it after the page loaded. A page
// that opens a dialog (a script's alert) never ends: the run is killed and
// `finished` is false.
BrowserRun DumpDom(const std::string& chromium, const std::string& page_path);

// A screenshot of the page's first width x height pixels into png_path.
BrowserRun Screenshot(const std::string& chromium, const std::string& page_path,
                      const std::string& png_path, int width, int height);

// The height in CSS pixels of the page at `page_path` (absolute) laid out
// `width` pixels wide, as it opens and with every <details> opened. The
// page's own policy forbids scripts, so a page of the test's own measures
// it in a frame, through a script of its own that may read the frame's
// document (--allow-file-access-from-files); it is run before the browser
// dumps the DOM, at the frame's load, so no timing decides what it reads.
struct PageHeights {
  BrowserRun run;
  bool measured = false;
  int folded = 0;
  int opened = 0;
};
PageHeights MeasurePage(const std::string& chromium,
                        const std::string& page_path, int width);

// The text nodes of a serialised DOM, in document order: what a reader
// sees, blanks around each trimmed, character references decoded; <style>
// contents and text nodes of blanks only left out.
std::vector<std::string> DomTextNodes(const std::string& dom);

// The text of the DOM's <title> element ("" when there is none).
std::string DomTitle(const std::string& dom);

// Whether `png` is a PNG file; its width and height from its header.
bool PngSize(const std::string& png, int& width, int& height);

}  // namespace plenzor::testing

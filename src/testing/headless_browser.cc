#include "testing/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "testing/temp_dir.h"

namespace plenzor::testing {
namespace {

// Long enough for a cold start on a loaded machine; a page that holds the
// browser (a dialog) is killed after it.
constexpr std::chrono::seconds kBrowserWait{120};

bool Executable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string OnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  // Empty parts of the list are skipped, not taken as the current directory: "/a::/b" tries /a and
  // then /b.
  while (!dirs.empty()) {
    const size_t end = dirs.find(':');
    const std::string_view dir = dirs.substr(0, end);
    const std::string candidate = std::string(dir) + "/" + std::string(name);
    if (!dir.empty() && Executable(candidate)) return candidate;
    // The last part has no colon after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed, and the loop would never end.
    if (end == std::string_view::npos) break;
    dirs.remove_prefix(end + 1);
  }
  return "";
}

// The pointers lead into the strings of `texts`, which must outlive them and stay unchanged. The
// null at the end is how execve finds the end of the list.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One pass from left to right; what was decoded is not looked at again, so "&amp;lt;" gives "&lt;"
// and not "<". A reference that is not in the table is copied as it stands.
void AppendDecoded(std::string& out, std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] =
      {{"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
       {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}};
  for (size_t at = 0; at < text.size();) {
    bool decoded = false;
    if (text[at] == '&') {
      for (const auto& [reference, character] : kReferences) {
        if (text.substr(at).starts_with(reference)) {
          out += character;
          at += reference.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[at++];
  }
}

// The browser's command line: the fixed switches, its profile, the
// caller's switches and the page.
std::vector<std::string> BrowserArguments(
    const std::string& chromium, const std::vector<std::string>& switches,
    const std::string& page_path, const TempDir& profile) {
  std::vector<std::string> argv = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.Path("data")};
  // Chromium's sandbox refuses to start as root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back("file://" + page_path);
  return argv;
}

// Starts argv[0] in a session of its own, so that every process it starts
// can be ended with it by its ID: its input /dev/null, its output into
// out_write, its errors into err_path. The child's ID, or -1.
pid_t StartInSession(std::vector<std::string>& argv,
                     std::vector<std::string>& envp,
                     const std::string& err_path, int out_write) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  const int in = ::open("/dev/null", O_RDONLY);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || err < 0) _exit(126);
  ::dup2(in, 0);
  ::dup2(out_write, 1);
  ::dup2(err, 2);
  ::close_range(3, ~0U, 0);
  ::execve(argv[0].c_str(), CStrings(argv).data(), CStrings(envp).data());
  _exit(127);
}

struct Ending {
  bool reaped = false;  // it ended by itself within the wait
  int raw_status = 0;   // waitpid's status when it did
};

// Reads the child's output from out_read into out until it has ended and
// the pipe is closed, or the wait is over; then ends whatever is left of
// its session (a hung browser, or a helper process that outlived it).
Ending ReadUntilEnded(pid_t pid, int out_read, std::string& out) {
  Ending ending;
  auto deadline = std::chrono::steady_clock::now() + kBrowserWait;
  bool out_open = true;
  while (!(ending.reaped && !out_open) &&
         std::chrono::steady_clock::now() < deadline) {
    if (out_open) {
      pollfd watch{out_read, POLLIN, 0};
      if (::poll(&watch, 1, 100) > 0) {
        char buffer[65536];
        const ssize_t got = ::read(out_read, buffer, sizeof buffer);
        if (got > 0) {
          out.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
          out_open = false;
        }
      }
    } else {
      ::usleep(20000);
    }
    if (!ending.reaped && ::waitpid(pid, &ending.raw_status, WNOHANG) == pid) {
      ending.reaped = true;
      // Its output may still be in the pipe: read on to its end, for a
      // short while should a helper process still hold the pipe open.
      deadline = std::min(
          deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
  }
  ::kill(-pid, SIGKILL);
  if (!ending.reaped) ::waitpid(pid, &ending.raw_status, 0);
  return ending;
}

}  // namespace

std::string FindChromium() {
  if (const char* set = std::getenv("PLENZOR_CHROMIUM");
      set != nullptr && *set != '\0') {
    // A set variable may be a path or a bare name to look up on PATH. When neither is found the
    // result is empty; the default names are not tried in its place.
    return Executable(set) ? std::string(set) : OnPath(set);
  }
  for (std::string_view name : {"chromium", "chromium-browser"}) {
    if (std::string found = OnPath(name); !found.empty()) return found;
  }
  return "";
}

BrowserRun RunHeadless(const std::string& chromium,
                       const std::vector<std::string>& switches,
                       const std::string& page_path) {
  BrowserRun run;
  const TempDir profile;
  std::vector<std::string> argv =
      BrowserArguments(chromium, switches, page_path, profile);
  // Nothing of the user's: a home of its own, inside the profile.
  std::vector<std::string> envp = {"PATH=/usr/bin:/bin",
                                   "HOME=" + profile.path()};
  const std::string err_path = profile.Path("stderr");

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  const pid_t pid = StartInSession(argv, envp, err_path, out_pipe[1]);
  ::close(out_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    return run;
  }
  const Ending ending = ReadUntilEnded(pid, out_pipe[0], run.out);
  ::close(out_pipe[0]);
  if (ending.reaped) {
    run.finished = true;
    run.status = WIFEXITED(ending.raw_status)
                     ? WEXITSTATUS(ending.raw_status)
                     : 128 + WTERMSIG(ending.raw_status);
  }
  run.err = ReadWhole(err_path);
  return run;
}

BrowserRun DumpDom(const std::string& chromium, const std::string& page_path) {
  return RunHeadless(chromium, {"--dump-dom"}, page_path);
}

BrowserRun Screenshot(const std::string& chromium, const std::string& page_path,
                      const std::string& png_path, int width, int height) {
  return RunHeadless(
      chromium,
      {"--screenshot=" + png_path,
       "--window-size=" + std::to_string(width) + "," + std::to_string(height),
       "--hide-scrollbars"},
      page_path);
}

PageHeights MeasurePage(const std::string& chromium,
                        const std::string& page_path, int width) {
  const TempDir dir;
  const std::string frame = dir.Path("measure.html");
  std::ofstream(frame, std::ios::binary)
      << "<!DOCTYPE html><html><body><iframe style=\"width:" << width
      << "px;height:50px;border:0\" src=\"file://" << page_path
      << "\" onload=\"const d=this.contentDocument;"
         "const folded=d.documentElement.scrollHeight;"
         "for(const e of d.querySelectorAll('details'))e.open=true;"
         "document.getElementById('heights').textContent=folded+' '+"
         "d.documentElement.scrollHeight\"></iframe>"
         "<p id=\"heights\">none</p></body></html>";
  PageHeights heights;
  heights.run = RunHeadless(
      chromium, {"--dump-dom", "--allow-file-access-from-files"}, frame);
  constexpr std::string_view kMark = "<p id=\"heights\">";
  const size_t at = heights.run.out.find(kMark);
  if (at != std::string::npos) {
    std::istringstream text(heights.run.out.substr(at + kMark.size()));
    heights.measured =
        static_cast<bool>(text >> heights.folded >> heights.opened);
  }
  return heights;
}

std::vector<std::string> DomTextNodes(const std::string& dom) {
  std::vector<std::string> nodes;
  // Set between a style tag and its end tag, so that style rules do not count as text.
  bool in_style = false;
  for (size_t at = 0; at < dom.size();) {
    if (dom[at] == '<') {
      const size_t end = dom.find('>', at);
      // A tag that is never closed ends the scan; the nodes found before it are still returned.
      if (end == std::string::npos) break;
      const std::string_view tag(dom.data() + at, end + 1 - at);
      if (tag.starts_with("<style")) in_style = true;
      if (tag.starts_with("</style")) in_style = false;
      at = end + 1;
      continue;
    }
    // With no further tag, find gives npos, and the minimum turns that into the end of the text.
    const size_t end = std::min(dom.find('<', at), dom.size());
    const std::string_view text(dom.data() + at, end - at);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (!in_style && first != std::string_view::npos) {
      const size_t last = text.find_last_not_of(" \t\r\n");
      std::string node;
      // Trimmed first and decoded after, so a space written as "&nbsp;" at either end survives. "
      // a &lt; b " gives "a < b".
      AppendDecoded(node, text.substr(first, last + 1 - first));
      nodes.push_back(std::move(node));
    }
    at = end;
  }
  return nodes;
}

// Takes the first <title> written without attributes, and decodes its text without trimming it.
std::string DomTitle(const std::string& dom) {
  const size_t open = dom.find("<title>");
  if (open == std::string::npos) return "";
  const size_t start = open + std::string_view("<title>").size();
  const size_t close = dom.find("</title>", start);
  if (close == std::string::npos) return "";
  std::string title;
  AppendDecoded(title, std::string_view(dom).substr(start, close - start));
  return title;
}

// On false, width and height are left as they were.
bool PngSize(const std::string& png, int& width, int& height) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
  // The signature, then the IHDR chunk: its length, its type, the width
  // and the height, each four bytes high byte first.
  if (png.size() < 24 || !std::string_view(png).starts_with(kSignature) ||
      png.compare(12, 4, "IHDR") != 0) {
    return false;
  }
  auto word = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
      // The cast keeps a byte of 80h or more from being sign-extended over the bytes already read.
      // The bytes 00 00 03 20 give 800.
      value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    }
    return static_cast<int>(value);
  };
  // 8 bytes of signature, 4 of length and 4 of type come before the width at 16; the height at 20
  // ends at 24, the least size checked above.
  width = word(16);
  height = word(20);
  return true;
}

}  // namespace plenzor::testing

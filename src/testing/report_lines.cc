/*
 * Cuts captured text into lines at CR LF pairs, finds a line by its label through that split, and
 * rebuilds an expected echo line by padding to columns counted from 1.
 */
#include "testing/report_lines.h"

namespace plenzor::testing {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string ReportLine(const std::string& report, const std::string& label) {
  for (const std::string& line : Lines(report)) {
    // The added blank makes the label match as a whole word, so "Disk" does not find a line that
    // begins with "Disks".
    if (line.starts_with(label + " ")) return line;
  }
  return "";
}

namespace {

// TAB(column) on a line that has no line end yet.
void Tab(std::string& text, size_t column) {
  const size_t line_start = text.rfind("\r\n");
  size_t at = line_start == std::string::npos ? text.size()
                                              : text.size() - line_start - 2;
  // Column 20 is reached when 19 characters stand on the line: a name of 5 gets 14 blanks, one of
  // 19 gets none, and one of 20 gets a line end and then 19 blanks.
  if (at > column - 1) {
    text += "\r\n";
    at = 0;
  }
  text.append(column - 1 - at, ' ');
}

}  // namespace

std::string EchoLine(const std::string& name, uint64_t size,
                     const std::string& owner) {
  std::string line = name;
  Tab(line, 20);
  line += " " + std::to_string(size) + " ";
  Tab(line, 30);
  return line + owner;
}

}  // namespace plenzor::testing

// Reading the program's output back: its lines, one line of the report
// file by its label, and the console's echo line of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plenzor::testing {

// Splits on "\r\n"; a final line without an end is kept.
std::vector<std::string> Lines(const std::string& text);

// The first line that begins with label and a blank, or "" when none does.
std::string ReportLine(const std::string& report, const std::string& label);

// A console echo line, without its last line end: the name, the size from
// column 20 (sign place first, one blank after), the owner from column 30;
// text that has run past a column goes on on a new line there.
std::string EchoLine(const std::string& name, uint64_t size,
                     const std::string& owner);

}  // namespace plenzor::testing

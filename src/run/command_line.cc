/*
 * Turns a command tail into a CommandLine. Leading blanks go and the rest is upper-cased first;
 * the switch searches and the drive check then read that one text, so switches match in either
 * case and file names come out in upper case. Each switch is searched for on its own, so their
 * order is free, while the drive must be the first word.
 */
#include "run/command_line.h"

namespace plenzor {

std::string UpperCase437(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the cases below.
    const auto byte = static_cast<unsigned char>(c);
    unsigned char mapped = byte;
    if (byte >= 'a' && byte <= 'z') {
      mapped = static_cast<unsigned char>(byte - 'a' + 'A');
    } else {
      switch (byte) {
        case 0x84:
          mapped = 0x8E;
          break;
        case 0x94:
          mapped = 0x99;
          break;
        case 0x81:
          mapped = 0x9A;
          break;
        case 0x82:
          mapped = 0x90;
          break;
        case 0xA4:
          mapped = 0xA5;
          break;
        case 0x86:
          mapped = 0x8F;
          break;
        case 0x87:
          mapped = 0x80;
          break;
        default:
          break;
      }
    }
    c = static_cast<char>(mapped);
  }
  return upper;
}

namespace {

// A switch that names a file (or gives a number): the name runs from the
// switch to the next blank.
bool FindNamed(const std::string& text, std::string_view key,
               std::string& name) {
  const size_t p = text.find(key);
  if (p == std::string::npos) return false;
  const size_t start = p + key.size();
  const size_t q = text.find(' ', start);
  // A blank right after the key gives an empty name, yet still counts as found.
  name = q == std::string::npos ? text.substr(start)
                                : text.substr(start, q - start);
  return true;
}

}  // namespace

CommandLine ParseCommandLine(std::string_view command_tail) {
  CommandLine line;
  // An empty or all-blank tail gives npos, on which substr would throw.
  const size_t first = command_tail.find_first_not_of(' ');
  line.CommandText = UpperCase437(first == std::string_view::npos
                                      ? std::string_view{}
                                      : command_tail.substr(first));
  const std::string& text = line.CommandText;

  line.SilentMode = text.find("/S") != std::string::npos;

  line.has_report_file = FindNamed(text, "/O:", line.ReportFileName);
  line.has_export_file = FindNamed(text, "/E:", line.ExportFileName);
  line.has_history_file = FindNamed(text, "/H:", line.HistoryFileName);
  line.has_depth = FindNamed(text, "/D:", line.DepthText);

  const std::string word = text.substr(0, text.find(' '));
  // "F" and "F:" pass; "/S" is as short, so the slash test must refuse it.
  line.accepted =
      word.size() < 3 && !word.empty() && word.find('/') == std::string::npos;
  if (line.accepted) {
    line.DriveSpec = word;
    if (word.find(':') == std::string::npos) line.DriveSpec += ':';
  }
  return line;
}

}  // namespace plenzor

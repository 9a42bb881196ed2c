#include "platform/name_escape.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace plenzor::platform {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What a byte is to the escaping, looked up once per byte: kept, escaped
// wherever it stands, or (from 80h up) decided by the bytes around it.
enum ByteClass : uint8_t { kKeep, kEscape, kHigh };
using ClassTable = std::array<ByteClass, 256>;

constexpr ClassTable ClassesWith(std::string_view escaped_marks) {
  ClassTable table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kEscape;
  table[0x7F] = kEscape;
  for (const char c : escaped_marks)
    table[static_cast<unsigned char>(c)] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kHigh;
  return table;
}
// For names: the marks no DOS name can hold, and "%" itself.
constexpr ClassTable kNameClasses = ClassesWith("\"*/:<>?\\|%");
// For message lines: control bytes only.
constexpr ClassTable kMessageClasses = ClassesWith("");

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Calls keep(begin, end) for each run of bytes kept as they are and
// escape(byte) for each byte shown as "%" and two hex digits, in order.
template <typename Keep, typename Escape>
void Split(std::string_view text, const ClassTable& classes, Keep&& keep,
           Escape&& escape) {
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const ByteClass kind = classes[c];
    if (kind == kKeep) {
      ++i;
      continue;
    }
    size_t escaped = 1;  // bytes escaped at i
    if (kind == kHigh) {
      const size_t sequence = Utf8SequenceAt(text, i);
      if (sequence == 2 && c == 0xC2 &&
          static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        escaped = 2;  // U+0080 to U+009F
      } else if (sequence != 0) {
        i += sequence;  // a character kept whole
        continue;
      } else if (c > 0x9F) {
        ++i;  // a stray byte that is no control
        continue;
      }
    }
    keep(run_start, i);
    for (size_t k = 0; k < escaped; ++k) {
      escape(static_cast<unsigned char>(text[i + k]));
    }
    i += escaped;
    run_start = i;
  }
  keep(run_start, text.size());
}

char* WriteEscape(char* out, unsigned char c) {
  *out++ = '%';
  *out++ = kHexDigits[c >> 4];
  *out++ = kHexDigits[c & 0x0F];
  return out;
}

}  // namespace

size_t Utf8SequenceAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) {
    return static_cast<unsigned char>(text[at + k]);
  };
  const unsigned char lead = byte(0);
  size_t length = 0;
  // The range the second byte must lie in; the others are 80h-BFh.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!IsContinuation(byte(k))) return 0;
  }
  return length;
}

void AppendEscapedName(std::string& out, std::string_view host_name) {
  const size_t size = EscapedSize(host_name);
  // Each escape makes its byte three: the same size is no escape at all.
  if (size == host_name.size()) {
    out.append(host_name);
    return;
  }
  const size_t at = out.size();
  out.resize(at + size);
  WriteEscapedName(out.data() + at, host_name);
}

size_t EscapedSize(std::string_view host_name) {
  size_t size = host_name.size();
  // Most names are kept as they are: one look at each byte says so.
  if (std::all_of(host_name.begin(), host_name.end(), [](char c) {
        return kNameClasses[static_cast<unsigned char>(c)] == kKeep;
      })) {
    return size;
  }
  Split(
      host_name, kNameClasses, [](size_t, size_t) {},
      [&](unsigned char) { size += 2; });
  return size;
}

char* WriteEscapedName(char* out, std::string_view host_name) {
  // Most names need no escape at all: runs of kept bytes go in one copy.
  Split(
      host_name, kNameClasses,
      [&](size_t begin, size_t end) {
        out = std::copy(host_name.data() + begin, host_name.data() + end, out);
      },
      [&](unsigned char c) { out = WriteEscape(out, c); });
  return out;
}

std::string ShowInMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Split(
      text, kMessageClasses,
      [&](size_t begin, size_t end) {
        out.append(text.substr(begin, end - begin));
      },
      [&](unsigned char c) {
        char escape[3];
        WriteEscape(escape, c);
        out.append(escape, sizeof escape);
      });
  return out;
}

std::string EscapeName(std::string_view host_name) {
  std::string out;
  AppendEscapedName(out, host_name);
  return out;
}

std::string UnescapeName(std::string_view dos_name) {
  // Most names hold no escape: one look for its "%".
  if (dos_name.find('%') == std::string_view::npos) {
    return std::string(dos_name);
  }
  std::string out;
  out.reserve(dos_name.size());
  for (size_t i = 0; i < dos_name.size(); ++i) {
    if (dos_name[i] == '%' && i + 2 < dos_name.size()) {
      const int high = HexValue(dos_name[i + 1]);
      const int low = HexValue(dos_name[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(dos_name[i]);
  }
  return out;
}

std::string_view CutEscapedName(std::string_view escaped, size_t width) {
  if (escaped.size() <= width) return escaped;
  size_t cut = width;
  // An escape is "%" and two more bytes; a "%" one or two bytes before the
  // cut starts one that would be split.
  for (size_t back = 1; back <= 2 && back <= cut; ++back) {
    if (escaped[cut - back] == '%') {
      cut -= back;
      break;
    }
  }
  // A character of up to four bytes that the cut would split goes whole.
  for (size_t back = 1; back <= 3 && back <= cut; ++back) {
    const size_t start = cut - back;
    if (!IsContinuation(static_cast<unsigned char>(escaped[start]))) {
      if (Utf8SequenceAt(escaped, start) > back) cut = start;
      break;
    }
  }
  return escaped.substr(0, cut);
}

bool DecodesToNoName(std::string_view dos_name) {
  if (dos_name == "." || dos_name == "..") return false;
  const std::string host_name = UnescapeName(dos_name);
  return host_name.empty() || host_name == "." || host_name == ".." ||
         host_name.find_first_of(std::string_view("/\0", 2)) !=
             std::string::npos;
}

}  // namespace plenzor::platform

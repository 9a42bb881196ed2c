#include "platform/name_escape.h"

#include <algorithm>
#include <array>

namespace plenzor::platform {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace {

// The bytes shown as "%" and two hex digits, looked up once per byte.
constexpr std::array<bool, 256> EscapeTable() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table[0x7F] = true;
  for (unsigned char c : {'"', '*', '/', ':', '<', '>', '?', '\\', '|', '%'}) {
    table[c] = true;
  }
  return table;
}
constexpr std::array<bool, 256> kNeedsEscape = EscapeTable();

}  // namespace

bool NeedsEscape(unsigned char c) { return kNeedsEscape[c]; }

void AppendEscapedName(std::string& out, std::string_view host_name) {
  const size_t at = out.size();
  out.resize(at + EscapedSize(host_name));
  WriteEscapedName(out.data() + at, host_name);
}

size_t EscapedSize(std::string_view host_name) {
  size_t size = host_name.size();
  for (const char c : host_name) {
    if (NeedsEscape(static_cast<unsigned char>(c))) size += 2;
  }
  return size;
}

char* WriteEscapedName(char* out, std::string_view host_name) {
  // Most names need no escape at all: copy runs of plain bytes in one go.
  size_t run_start = 0;
  for (size_t i = 0; i < host_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(host_name[i]);
    if (!NeedsEscape(c)) continue;
    out = std::copy(host_name.data() + run_start, host_name.data() + i, out);
    *out++ = '%';
    *out++ = kHexDigits[c >> 4];
    *out++ = kHexDigits[c & 0x0F];
    run_start = i + 1;
  }
  return std::copy(host_name.data() + run_start,
                   host_name.data() + host_name.size(), out);
}

std::string ShowInMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out.push_back('%');
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapeName(std::string_view host_name) {
  std::string out;
  AppendEscapedName(out, host_name);
  return out;
}

std::string UnescapeName(std::string_view dos_name) {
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

bool DecodesToNoName(std::string_view dos_name) {
  if (dos_name == "." || dos_name == "..") return false;
  const std::string host_name = UnescapeName(dos_name);
  return host_name.empty() || host_name == "." || host_name == ".." ||
         host_name.find_first_of(std::string_view("/\0", 2)) !=
             std::string::npos;
}

}  // namespace plenzor::platform

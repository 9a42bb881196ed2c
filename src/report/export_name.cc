/*
 * Copies a name from left to right, keeping valid UTF-8 sequences whole and writing control bytes
 * and stray bytes as "%" and two hex digits.
 */
#include "report/export_name.h"

#include "platform/name_escape.h"

namespace plenzor::report {
namespace {

void AppendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string ExportName(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        AppendHexByte(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const size_t length = platform::Utf8SequenceAt(bytes, at);
    // No sequence starts here, so just this byte is escaped and the scan goes on at the next one,
    // which may begin a valid sequence.
    if (length == 0) {
      AppendHexByte(out, byte);
      ++at;
    } else if (byte == 0xC2 &&
               static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
      // A C1 control: both bytes shown.
      AppendHexByte(out, byte);
      AppendHexByte(out, static_cast<unsigned char>(bytes[at + 1]));
      at += 2;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace plenzor::report

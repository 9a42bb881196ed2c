// Host names may hold bytes that no DOS name can: control bytes 00h-1Fh and
// 7Fh, and " * / : < > ? \ |. Each such byte, and "%" itself, is shown as
// "%" and two upper-case hex digits, and mapped back on every lookup. So
// every host entry can be named, and no name can break a line, forge a
// report line, or act as a wildcard or separator.
//
// The C1 controls (80h-9Fh) are escaped too, in both the forms a terminal
// may take them in: a raw byte 80h-9Fh that is no part of a valid UTF-8
// sequence, and the UTF-8 sequences C2 80 to C2 9F (both bytes escaped).
// Valid UTF-8 is kept as it is, and so is every other byte from 80h up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plenzor::platform {

// Appends the DOS form of a host name to out.
void AppendEscapedName(std::string& out, std::string_view host_name);
// The size of the DOS form: three bytes for each escaped byte, so it is
// larger than the host name exactly when the two differ.
size_t EscapedSize(std::string_view host_name);
// Writes the DOS form (EscapedSize bytes) at out; gives the end.
char* WriteEscapedName(char* out, std::string_view host_name);
std::string EscapeName(std::string_view host_name);
// The host name of a DOS name. "%" and two hex digits (either case) give the
// byte; any other "%" stays as it is.
std::string UnescapeName(std::string_view dos_name);

// A text for a message line: control bytes (C0, 7Fh and C1, as above) shown
// as "%" and two hex digits, every other byte as it is, so no path or entry
// can break the line.
std::string ShowInMessage(std::string_view text);

// The length of the valid UTF-8 sequence that starts text[at] (2 to 4; no
// overlong form, no surrogate, nothing above U+10FFFF), or 0 when none does.
size_t Utf8SequenceAt(std::string_view text, size_t at);

// The longest start of an escaped name that fits `width` bytes and cuts
// neither an escape ("%" and two hex digits) nor a UTF-8 sequence in two:
// a cut name holds no byte that its whole name did not show.
std::string_view CutEscapedName(std::string_view escaped, size_t width);

// True for a DOS name whose host form is no name of an entry: one that
// decodes to "." or "..", or to a text holding "/" or a NUL byte (the
// names "." and ".." themselves are path steps, not escapes, and pass).
bool DecodesToNoName(std::string_view dos_name);

}  // namespace plenzor::platform

// One spelling of names in every export (CSV, JSON, HTML) and in the
// history: the report's own, made valid UTF-8. A name as the report shows
// it already has its control bytes and "%" escaped; what is left that is
// no part of valid UTF-8 (a byte 80h to FFh alone) is shown the same way,
// as "%" and two hex digits, and so is any control that reaches here. So
// two different names never become one, and every reader of UTF-8 reads
// every export.
#pragma once

#include <string>
#include <string_view>

namespace plenzor::report {

// The name as every export writes it.
std::string ExportName(std::string_view bytes);

}  // namespace plenzor::report

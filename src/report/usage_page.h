// The export as one self-contained HTML page: the run's header, the totals,
// a bar per block split by owner, the figures per block and owner, and the
// owner table. It loads nothing (no script, font or image: inline SVG and
// CSS only), so it opens from a mail attachment or a file share, and its
// Content-Security-Policy forbids scripts should a name ever get through.
#pragma once

#include <string>
#include <string_view>

#include "report/directory_usage.h"
#include "report/owner_by_block.h"
#include "report/owner_summary.h"
#include "report/owner_table.h"
#include "report/usage_export.h"

namespace plenzor::report {

// What the page says of the run besides the export's run facts: the report
// file's first two lines as the report wrote them.
struct PageHeader {
  std::string title_line;   // "Plenzor 1.00 run at 14:03:27 on 05-21-1997"
  std::string notice_line;  // the notice line
  bool saturated = false;   // some figure stopped at its largest value
};

// A name ending in ".HTML" or ".HTM" (names are upper-cased) gets the page.
bool IsHtmlExportName(std::string_view name);

// A name's bytes as HTML text, safe in an element and in a quoted
// attribute: & < > " ' as character references; valid UTF-8 as it is; a
// control byte (00h-1Fh, 7Fh, and the C1 controls U+0080-U+009F) and every
// byte that is no part of valid UTF-8 as "%" and two hex digits, the form
// the report's names give the bytes a DOS name cannot hold.
std::string HtmlText(std::string_view bytes);

// The page. Block bars are drawn to the largest block's disk space; each
// block's owners are merged by name, as the owner table has them, and come
// in the owner table's order, one colour per owner throughout the page.
// With `growth` from a history that had an earlier run, a section at the
// top names the largest growers (owners and blocks, by disk space, with the
// dates compared), a line draws the volume's disk space over the last runs,
// and the tables have a column of each disk space's change. With
// `directories` (/D:) each block opens, below its owners, into its kept
// sub-directories, largest first, each with a bar split by owner and its
// figures, and each that has kept sub-directories of its own opens into
// them (see UnfoldLargestFirst for how many the page shows).
std::string UsagePage(const ExportRun& run, const PageHeader& header,
                      const OwnerByBlock& blocks, const OwnerTable& owners,
                      const UsageFigures& totals,
                      const UsageGrowth* growth = nullptr,
                      const DirectoryUsage* directories = nullptr);

}  // namespace plenzor::report

// The machine-readable export of a finished run: every block's figures per
// owner, in CSV (RFC 4180) or JSON. Every figure is the report's own but
// the last, the bytes the file system allocated (st_blocks times 512, each
// file with several names once), which the report does not show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/usage_figures.h"
#include "platform/dos.h"
#include "report/owner_by_block.h"

namespace plenzor::report {

class DirectoryUsage;  // directory_usage.h
class TextSink;        // text_sink.h
struct UsageGrowth;    // usage_growth.h

struct ExportRun {
  std::string started;      // local time, ISO 8601: 2026-12-22T07:16:51
  std::string drive;        // "F:"
  std::string volume_path;  // "SYS:" or "SYS:USERS/JOE"
  uint32_t allocation_unit = 0;
};

// The start time as ISO 8601 local time, without a zone.
std::string IsoTimeText(const platform::CalendarDate& date,
                        const platform::TimeOfDay& time);

// A name ending in ".JSON" gets JSON; any other name gets CSV.
bool IsJsonExportName(std::string_view name);

// A header row; one row per block and owner; then each block's totals
// (owner "*"), each owner's totals (block "*") and the grand totals
// ("*","*"), which are `totals`: the report's grand totals and the
// allocated bytes of every block. An owner is an object ID with its name
// (see owner_by_block.h).
// Raw integers; rows end in CR LF; names in the exports' spelling
// (export_name.h), and one that a spreadsheet would take for a formula
// begins with an apostrophe. With `growth` (a history was asked for) each
// row also says whether it is new or gone since the previous run and the
// change of each figure (empty where there was no previous run), and the
// rows of what is gone follow those of what is there. With `directories`
// (/D:) every row ends in the columns depth, directory and skipped, empty
// in the rows above, and after them come the kept directories in walk
// order: a row per owner, then the directory's total (owner "*"); one the
// walk could not enter has only its total, of figures 0, and says why.
// The text goes to `out` row by row, flushed at the end.
void CsvExport(TextSink& out, const OwnerByBlock& blocks,
               const UsageFigures& totals, const UsageGrowth* growth = nullptr,
               const DirectoryUsage* directories = nullptr);

// One object: the run, the blocks in report order (each with its totals and
// its owners in first-met order), the owners with their totals, and the
// grand totals. Names in the exports' spelling. With `growth`, every
// object also has its "status" and "change" (null where there was no
// previous run), and what is gone is listed after what is there. With
// `directories` (/D:), "depth" and "directories": the tree of the kept
// directories in walk order, each with its name, figures, owners,
// "skipped" (null, or why the walk could not enter it) and children.
// Indented by two; the directories go to `out` one at a time, so their
// tree is never made whole; flushed at the end.
void JsonExport(TextSink& out, const ExportRun& run, const OwnerByBlock& blocks,
                const UsageFigures& totals, const UsageGrowth* growth = nullptr,
                const DirectoryUsage* directories = nullptr);

}  // namespace plenzor::report

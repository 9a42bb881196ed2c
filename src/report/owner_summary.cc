/*
 * Prints the same totals to the console and to the end of the report file, with the owner rows in
 * the file alone. The file is opened and written between the two console parts, so an error raised
 * there leaves the totals on the console but no closing line. SilentMode drops both console parts
 * and changes nothing in the file.
 */
#include "report/owner_summary.h"

#include "report/number_text.h"
#include "report/report_file.h"
#include "report/report_layout.h"

namespace plenzor::report {
namespace {

// The mask pads to a column's width; after a label that padding is dropped, while the mark of a
// number too wide for the mask stays, as in %10,000,000,000.
std::string Total(int64_t value) {
  return TrimLeadingBlanks(MaskedNumber(kBytesMask, value));
}

// The totals after their first label: "Total Files: " on the console,
// "Files: " in the report file.
void PrintTotals(OutputChannel& out, std::string_view files_label,
                 const UsageFigures& totals) {
  const int64_t TotalFiles = totals.files;
  const int64_t TotalSize = totals.bytes;
  const int64_t TotalDiskSpace = totals.disk_space;
  out.PrintText(files_label);
  out.PrintText(Total(TotalFiles));
  out.PrintText("  File Size: ");
  out.PrintText(Total(TotalSize));
  out.PrintText("  Disk Space: ");
  out.PrintText(Total(TotalDiskSpace));
  out.EndLine();
}

}  // namespace

void OwnerSummary(Channels& channels, OutputChannel& console,
                  const RunSettings& settings, const UsageFigures& totals,
                  const OwnerTable& owners) {
  if (!settings.SilentMode) {
    console.EndLine();
    PrintTotals(console, "Total Files: ", totals);
    console.PrintText("Analysis results stored in: ");
    console.PrintText(settings.ReportFileName);
    console.EndLine();
  }
  OutputChannel& file = channels.OpenAppend(ReportFilePath(settings));
  WriteAndClose(channels, file, [&](OutputChannel& out) {
    out.EndLine();
    out.EndLine();
    PrintHeadingLine(out, "User/Server");
    out.EndLine();
    const size_t owner_count = owners.OwnerCount();
    // Entry is 1-based, so the loop runs from 1 through owner_count; an empty table writes no row.
    for (size_t i = 1; i <= owner_count; ++i) {
      const OwnerEntry& owner = owners.Entry(i);
      const int64_t OwnerFiles = owner.figures.files;
      const int64_t OwnerSize = owner.figures.bytes;
      const int64_t OwnerDiskSpace = owner.figures.disk_space;
      out.PrintText(owner.OwnerName);
      // A name of 28 characters still has its figures beside it; one of 29 puts them on the next
      // line, under the same column.
      out.PrintTab(kOwnerFiguresColumn);
      out.PrintText(MaskedNumber(kFilesMask, OwnerFiles));
      out.PrintText(MaskedNumber(kBytesMask, OwnerSize));
      out.PrintText(MaskedNumber(kBytesMask, OwnerDiskSpace));
      out.EndLine();
    }
    out.EndLine();
    PrintTotals(out, "Files: ", totals);
  });
  if (!settings.SilentMode) {
    console.PrintText("Analysis Completed");
    console.EndLine();
  }
}

}  // namespace plenzor::report

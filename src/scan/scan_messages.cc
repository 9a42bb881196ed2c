/*
 * Writes the scans' console lines and adds each message to the omission tally in the context.
 * BeginDirectory has to run before a directory's completion codes are printed, since it sets the
 * path and the flag that PrintCompletionCode reads.
 */
#include "scan/scan_messages.h"

#include "report/number_text.h"

namespace plenzor::scan {

void BeginDirectory(ScanContext& context, std::string_view directory) {
  context.directory = directory;
  context.directory_line_due = context.settings.SilentMode;
}

void PrintCompletionCode(ScanContext& context, uint16_t CCode) {
  if (context.directory_line_due) {
    context.ConsoleChannel.PrintText(context.directory);
    context.ConsoleChannel.EndLine();
    // Cleared so that a second code for the same directory prints its line alone; the next
    // BeginDirectory sets it again in silent mode.
    context.directory_line_due = false;
  }
  context.ConsoleChannel.PrintText("CCode =");
  context.ConsoleChannel.PrintNumber(CCode);
  context.ConsoleChannel.EndLine();
  ++context.omissions.completion_code_lines;
}

void PrintSkippedForError(ScanContext& context, std::string_view directory,
                          ErrorNumber error_number) {
  auto& console = context.ConsoleChannel;
  console.PrintText("Skipped ");
  console.PrintText(directory);
  console.PrintText(" (Error");
  console.PrintText(report::NumberText(NumberOf(error_number)));
  console.PrintText(")");
  console.EndLine();
  ++context.omissions.skipped_directories;
}

void PrintSkippedForLength(ScanContext& context, std::string_view directory) {
  auto& console = context.ConsoleChannel;
  console.PrintText("Skipped ");
  console.PrintText(directory);
  console.PrintText(" (server path over 255 bytes)");
  console.EndLine();
  ++context.omissions.skipped_directories;
}

}  // namespace plenzor::scan

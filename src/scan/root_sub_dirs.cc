/*
 * Runs one directory search over the drive's root and appends to the caller's list the names whose
 * queried attribute byte is exactly the directory bit. Failures travel as exceptions: the listing
 * raises them with the place they came from, and the outer function turns the trappable ones, and
 * exhausted memory, into a console line and RunEndedByTrap. Names appended before a failure stay
 * in the list.
 */
#include "scan/root_sub_dirs.h"

#include <new>

#include "common/run_time_error.h"
#include "report/number_text.h"
#include "scan/sub_directories.h"

namespace plenzor::scan {

namespace {

// The attribute bits from 01h to 20h except 08h, the volume label.
constexpr uint8_t kEveryEntryButLabels = 0x37;

void ListRootSubDirs(platform::Dos& dos, std::vector<std::string>& list,
                     std::string_view DriveSpec) {
  const std::string root = std::string(DriveSpec) + "\\";
  std::string name;
  platform::DosResult error =
      dos.FindFirst(root + "*", kSearchDirectories, name);
  for (; error == platform::DosError::kNone && !name.empty();
       error = dos.FindNext(name)) {
    if (IsSelfOrParent(name)) continue;
    uint8_t attribute = 0;
    if (const DosResult failed =
            dos.QueryAttribute(root + name, kEveryEntryButLabels, attribute);
        !failed.ok()) {
      RaiseDosError(failed, FailurePlace::kRootSubDirAttribute);
    }
    // Equality, not a bit test: a directory with the archive bit too, 10h + 20h = 30h, is left
    // out.
    if (attribute == platform::kAttrDirectory) list.push_back(name);
  }
  // A root that could not be read whole would lose blocks without a word.
  if (error != platform::DosError::kNone && !SearchFoundNoMore(error.error())) {
    RaiseDosError(error, FailurePlace::kRootSubDirSearch);
  }
}

// The trap's line; then, as after an untrapped failure, what failed on the
// host and why, on the screen.
[[noreturn]] void Trap(platform::Dos& dos, report::OutputChannel& console,
                       ErrorNumber number, uint32_t address,
                       const std::string& detail) {
  console.PrintText(" Error #");
  console.PrintText(report::NumberText(NumberOf(number)));
  console.PrintText(" at ERADR=");
  console.PrintText(report::NumberText(address));
  console.PrintText(" in GetRootSubDirs");
  console.EndLine();
  if (!detail.empty()) dos.WriteScreen(detail + "\n");
  throw RunEndedByTrap{};
}

}  // namespace

void GetRootSubDirs(platform::Dos& dos, report::OutputChannel& ConsoleChannel,
                    std::vector<std::string>& RootSubDirList,
                    std::string_view DriveSpec) {
  try {
    ListRootSubDirs(dos, RootSubDirList, DriveSpec);
  } catch (const RunTimeError& error) {
    // Numbers from kFirstUntrappable up, such as 241 for DOS code 7, go on to the caller with
    // nothing printed.
    if (error.number >= ErrorNumber::kFirstUntrappable) throw;
    Trap(dos, ConsoleChannel, error.number, error.address(), error.detail);
  } catch (const std::bad_alloc&) {
    Trap(dos, ConsoleChannel, ErrorNumber::kOutOfMemory, 0, {});
  }
}

}  // namespace plenzor::scan

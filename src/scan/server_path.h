// Server paths of the directories the run counts: VolumePath, then the
// directory's path below the drive's root with "/" between names, then "/*".
#pragma once

#include <string>
#include <string_view>

namespace plenzor::scan {

// VolumePath joined to a path below the drive root. A "/" goes between them
// unless VolumePath ends with ":" or "/" (a drive mapped to a volume root
// gives "SYS:PUBLIC"; one mapped below it "SYS:USERS/JOE/PUBLIC").
std::string JoinServerPath(std::string_view VolumePath, std::string_view below);

// The scan path of a directory given by its DOS path (F:\PUBLIC\SUB\ or
// F:\PUBLIC\SUB): the drive and its backslash dropped, backslashes turned
// into "/", joined to VolumePath, "/*" appended.
std::string ServerScanPath(std::string_view VolumePath,
                           std::string_view directory_path);

// The scan path of the drive root itself.
std::string RootScanPath(std::string_view VolumePath);

}  // namespace plenzor::scan

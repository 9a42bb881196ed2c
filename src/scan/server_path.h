// Server paths of the directories the run counts: VolumePath, then the
// directory's path below the drive's root with "/" between names, then "/*".
#pragma once

#include <string>
#include <string_view>

namespace plenzor::scan {

// The server path of a directory given by its DOS path `below` a directory (its
// names each after a backslash but the first: "PUBLIC\SUB\" or
// "PUBLIC\SUB"), then `name` when given: backslashes turned into "/", the
// one at the end dropped, joined to prefix, the server path of that directory.
// A "/" goes between them unless prefix is empty or ends with ":" or "/" (a
// drive mapped to a volume root gives "SYS:PUBLIC"; one mapped below it
// "SYS:USERS/JOE/PUBLIC").
std::string ServerPathBelow(std::string_view prefix, std::string_view below,
                            std::string_view name = {});
// The same appended to out, in the room it has.
void AppendServerPathBelow(std::string& out, std::string_view prefix,
                           std::string_view below, std::string_view name = {});

// ServerPathBelow(prefix, below, name).size(), without making the path.
size_t ServerPathSizeBelow(std::string_view prefix, std::string_view below,
                           std::string_view name = {});

// The scan path of the drive root itself.
std::string RootScanPath(std::string_view VolumePath);

}  // namespace plenzor::scan

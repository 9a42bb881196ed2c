// The whole run, once: command line, allocation unit, volume path, root
// sub-directories, the root block, one block per root sub-directory, the
// owner summary. Every ending but an interrupt (platform::Interrupted, which
// passes through) comes back as an Ending, its messages printed.
#pragma once

#include "platform/dos.h"
#include "platform/history_store.h"
#include "platform/netware_shell.h"
#include "run/endings.h"

namespace plenzor {

// `history`: the store a "/H:" history file is kept in; without one, "/H:"
// is refused as a name no file can have.
Ending RunProgram(platform::Dos& dos, platform::NetWareShell& shell,
                  platform::HistoryStore* history = nullptr);

}  // namespace plenzor

#pragma once

#include "Command.h"

#include <memory>

namespace advrestore {

// The terminal program's commands, one file each.
std::unique_ptr<Command> runCommand();
std::unique_ptr<Command> demoCommand();
std::unique_ptr<Command> dumpCommand();
std::unique_ptr<Command> historyCommand();
std::unique_ptr<Command> undoCommand();

} // namespace advrestore

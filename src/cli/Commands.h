#pragma once

#include "Command.h"

#include <memory>
#include <vector>

namespace advrestore {

/// The commands in the order the help lists them: run, demo, dump, history, undo, check.
std::vector<std::unique_ptr<Command>> cliCommands();

// The terminal program's commands, one file each.
std::unique_ptr<Command> runCommand();
std::unique_ptr<Command> demoCommand();
std::unique_ptr<Command> dumpCommand();
std::unique_ptr<Command> historyCommand();
std::unique_ptr<Command> undoCommand();
std::unique_ptr<Command> checkCommand();

} // namespace advrestore

#include "Commands.h"

namespace advrestore {

std::vector<std::unique_ptr<Command>> cliCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(runCommand());
    commands.push_back(demoCommand());
    commands.push_back(dumpCommand());
    commands.push_back(historyCommand());
    commands.push_back(undoCommand());
    commands.push_back(checkCommand());
    return commands;
}

} // namespace advrestore

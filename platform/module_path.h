#pragma once
// Where the library file itself lives, and where its log goes by default.
#include <string>

namespace korvan::platform {

// Full path of the file that holds this code: the shared library when loaded
// as one, the program when linked in statically. Empty when unknown.
std::string ModulePath();

// The path up to and including the last directory separator; empty when
// there is none.
std::string DirectoryPart(const std::string& path);

// The log file used when the configuration names none:
// $XDG_STATE_HOME/korvan/korvandll.log, else ~/.local/state/korvan/korvandll.log,
// else /var/tmp/korvan/korvandll.log when there is no home directory.
std::string DefaultLogPath();

// Creates the missing directories above a file path (owner-only access).
// False when they cannot be made.
bool CreateParentDirectories(const std::string& path);

}  // namespace korvan::platform

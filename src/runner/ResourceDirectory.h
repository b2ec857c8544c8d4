#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace Quorvel::QuorvelRunner {

// The application's resource directory, which holds the tool directory "Quorvel2".
//
// Installed, it is <prefix>/share/quorvel beside the executable's <prefix>/bin (on macOS the
// bundle's Resources folder); the build tree mirrors that layout. Absent when the folder does
// not exist, for example when the executable was copied somewhere on its own.
std::optional<QString> resourceDirectory();

// Replaces how resourceDirectory() finds the folder; an empty function restores the default.
// Lets tests point the runner at a folder of fixtures, or at none.
using ResourceLocator = std::function<std::optional<QString>()>;
void setResourceLocator(ResourceLocator locator);

} // namespace Quorvel::QuorvelRunner

// A file or folder path as the user typed it into a field, made into the
// absolute path that is stored: surrounding blanks dropped, a leading "~" or
// "~user" expanded to that home folder, a relative path taken in the home
// folder (the application has no working folder of its own to resolve it
// against), and trailing "/" removed (not from "/" itself). "" stays "".
// Links are not followed: the path stays the one the user named.
//
// Any thread.
#pragma once

#include <string>

namespace Tarvelo {

std::string storedTypedPath(const std::string& typed);

} // namespace Tarvelo

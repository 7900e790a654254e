// A file or folder path as the user typed it into a field, made into the
// absolute path that is stored: a leading "~" or "~user" expanded to that
// home folder, a relative path taken in the home folder (the application
// has no working folder of its own to resolve it against), and trailing "/"
// removed (not from "/" itself). "" stays "".
//
// Blanks (spaces, tabs, line ends) at the two ends are kept when the text as
// typed names something that exists: a file's own name may begin or end
// with a blank, and that file is the one the user named. Otherwise they are
// dropped, as the leftovers of a paste. Links are not followed: the path
// stays the one the user named.
//
// Any thread (it looks at the file system).
#pragma once

#include <string>

namespace Tarvelo {

std::string storedTypedPath(const std::string& typed);

} // namespace Tarvelo

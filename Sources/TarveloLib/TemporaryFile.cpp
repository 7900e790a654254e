#include "TarveloLib/TemporaryFile.h"

#include <cstdlib>
#include <fcntl.h>
#include <vector>

namespace TarveloLib {

TemporaryFile::TemporaryFile(const std::string& path, int fd) : File(path, fd) {}

TemporaryFile TemporaryFile::withPrefix(const std::string& prefix) {
    // Expanded before mkstemp, so that the file made is the file named.
    const std::string pattern = detail::expandingTilde(prefix) + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int descriptor = ::mkostemp(buffer.data(), O_CLOEXEC);
    return TemporaryFile(std::string(buffer.data()), descriptor);
}

} // namespace TarveloLib

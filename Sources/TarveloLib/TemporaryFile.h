// A File for scratch data. The file is not removed when the object goes
// away: the destructor only closes the descriptor; callers remove the file
// with File::remove().
#pragma once

#include "TarveloLib/File.h"

#include <string>

namespace TarveloLib {

class TemporaryFile : public File {
public:
    // Stores the expanded path and the descriptor; opens and creates nothing.
    explicit TemporaryFile(const std::string& path, int fd = -1);
    TemporaryFile(TemporaryFile&& other) noexcept = default;

    // A fresh file made by mkstemp from prefix + "XXXXXX": created with mode
    // 0600, exclusively, and open for reading and writing. Never throws: when
    // the file cannot be made the object is simply not open, and the first
    // read or write reports the failure.
    static TemporaryFile withPrefix(const std::string& prefix);
};

} // namespace TarveloLib

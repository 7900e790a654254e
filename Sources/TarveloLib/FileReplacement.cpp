#include "TarveloLib/FileReplacement.h"

#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarveloLib {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void fail(int code, const char* step, const std::string& path) {
    throw TarveloError::fileError(code, std::string(step) + " " + path + ": " + std::strerror(code));
}

bool writeAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

} // namespace

void replaceFileContents(const std::string& path, std::string_view text, File::PermissionMode mode) {
    const std::string folder = folderOf(path);
    const std::string pattern = folder + "/." + nameOf(path) + ".tmp-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        fail(errno, "Can not create a file in", folder);
    const std::string temporary(buffer.data());

    // The first failing step and its errno; later steps only clean up.
    const char* step = nullptr;
    int code = 0;
    auto failed = [&](const char* what) {
        if (step == nullptr) {
            step = what;
            code = errno;
        }
    };
    if (::fchmod(fd, static_cast<mode_t>(mode.rawValue)) != 0)
        failed("Can not set the permissions of");
    else if (!writeAll(fd, text) || ::fsync(fd) != 0)
        failed("Can not write");
    // A failing close can be the first report of a failed write.
    if (::close(fd) != 0)
        failed("Can not write");
    if (step == nullptr && ::rename(temporary.c_str(), path.c_str()) != 0)
        failed("Can not replace");
    if (step != nullptr) {
        ::unlink(temporary.c_str());
        fail(code, step, path);
    }

    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace TarveloLib

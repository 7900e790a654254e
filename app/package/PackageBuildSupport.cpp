// Settings, texts and task helpers shared by the package's build actions.
#include "package/PackageBuilds.h"

#include "package/BuildlinuxScript.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/RegularFile.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <unistd.h>

namespace Tarvelo {

namespace PackageBuildSettings {

const Settings::Key& frameworkRepositoryHost() {
    static const Settings::Key key("package.framework.repository.host", "github.com");
    return key;
}

const Settings::Key& vaporAptRepositoryHost() {
    static const Settings::Key key("package.vapor.apt.host", "repo.vapor.codes");
    return key;
}

const Settings::Key& vaporAptKeyFingerprint() {
    static const Settings::Key key("package.vapor.apt.fingerprint", "");
    return key;
}

const Settings::Key& pbxtoolPathSetting() {
    // An empty value means no configured path; pbxtoolPath then looks beside the running program.
    static const Settings::Key key("pbxtool.path", "", Settings::fileOrFolder);
    return key;
}

const Settings::Key& buildTimeLimit() {
    static const Settings::Key key("package.build.timeLimit", "21600", {1, 604800});
    return key;
}

} // namespace PackageBuildSettings

const std::string& buildlinuxResource() {
    static const std::string text(reinterpret_cast<const char*>(buildlinuxScriptBytes), buildlinuxScriptSize);
    return text;
}

std::string pbxtoolPath() {
    // The setting is read on every call, so a changed path applies at once; only the fallback
    // folder is cached.
    const std::string configured = PackageBuildSettings::pbxtoolPathSetting().value();
    if (!configured.empty())
        return configured;
    static std::once_flag once;
    static std::string folder;
    // /proc/self/exe names the running program on Linux, and readlink adds no terminating NUL, so
    // the returned length bounds the string. On failure the folder stays empty and the bare name
    // "pbxtool" is returned.
    std::call_once(once, [] {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length > 0)
            folder = TarveloLib::pathDeletingLastComponent(std::string(buffer, static_cast<size_t>(length)));
    });
    return folder.empty() ? std::string("pbxtool") : folder + "/pbxtool";
}

bool isDebianPackageName(std::string_view text) {
    // At least two characters, the first a lowercase letter or digit, the rest also '+', '.' or
    // '-': "g++" passes, "A1" and "x" fail.
    if (text.size() < 2)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (i == 0 ? !alphanumeric : !(alphanumeric || c == '+' || c == '.' || c == '-'))
            return false;
    }
    return true;
}

namespace {

bool isHostName(const std::string& text) {
    // Only letters, digits, dots and hyphens, not starting with '-' or '.', so no space, quote or
    // slash reaches the RUN lines the host is pasted into.
    if (text.empty() || text.front() == '-' || text.front() == '.')
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return true;
}

// Spaces are dropped and a-f raised to A-F, so a fingerprint written in groups compares with gpg's
// uppercase colon listing; any other character, or a count other than 40, gives none.
std::optional<std::string> fingerprint(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
        digits.push_back(c);
    }
    if (digits.size() != 40)
        return std::nullopt;
    return digits;
}

} // namespace

std::optional<std::string> vaporAptSettingsProblem() {
    const Settings::Key& host = PackageBuildSettings::vaporAptRepositoryHost();
    const Settings::Key& fingerprintKey = PackageBuildSettings::vaporAptKeyFingerprint();
    if (!isHostName(host.value()))
        return "The setting \"" + host.name() + "\" is not a host name: set it " + Settings::whereToSet() +
               " to the host of the Vapor apt repository (" + host.defaultValue() + " by default).";
    if (!fingerprint(fingerprintKey.value()))
        return "Vapor build images need the setting \"" + fingerprintKey.name() +
               "\": set it " + Settings::whereToSet() +
               " to the 40-hex-digit fingerprint of the Vapor apt repository's signing "
               "key (gpg --show-keys on its keyring.gpg prints it), so the key is trusted only when it matches.";
    return std::nullopt;
}

std::string vaporAptSourceLines() {
    const std::string host = PackageBuildSettings::vaporAptRepositoryHost().value();
    const std::optional<std::string> expected = fingerprint(PackageBuildSettings::vaporAptKeyFingerprint().value());
    const std::string keyring = "/usr/share/keyrings/vapor-archive-keyring.gpg";
    std::string text = "RUN apt-get -y update && apt-get install -y apt-transport-https ca-certificates wget gnupg\n";
    if (isHostName(host) && expected) {
        // The keyring is copied into place only when gpg's colon listing has an fpr record equal
        // to the expected 40 digits, so a key with another fingerprint never becomes the key the
        // source line names.
        text += "RUN wget -q https://" + host + "/apt/keyring.gpg -O /tmp/vapor-keyring.gpg"
                " && gpg --batch --with-colons --with-fingerprint /tmp/vapor-keyring.gpg 2>/dev/null"
                " | grep -q '^fpr:::::::::" + *expected + ":$'"
                " && cp /tmp/vapor-keyring.gpg " + keyring + " && rm -f /tmp/vapor-keyring.gpg\n";
        // signed-by limits this key to the Vapor source instead of trusting it for every
        // repository.
        text += "RUN echo \"deb [signed-by=" + keyring + "] https://" + host +
                "/apt xenial main\" | tee /etc/apt/sources.list.d/vapor.list && apt-get -y update\n";
    } else {
        // Nothing unchecked is trusted: the build stops here.
        text += "RUN echo 'The Vapor apt repository host or key fingerprint setting is not valid.' >&2 && false\n";
        text += "RUN false\n";
    }
    return text;
}

std::string dependencyFolder(ToolChainVersion toolChain) {
    // The swift30 toolchain keeps checkouts in ./.packages_lin; every other version uses
    // .build_lin/checkouts.
    return toolChain == ToolChainVersion::swift30 ? "./.packages_lin" : ".build_lin/checkouts";
}

// held_ gathers the start of a line while it can still be droppedPrefix. Once it equals the
// prefix, the rest of the line, newline included, is dropped; once it differs, the held text and
// the rest of the line pass. State is kept across calls, so a line split over several pieces is
// judged as one line.
void CompileLineFilter::operator()(const std::string& piece) {
    std::string out;
    for (char c : piece) {
        if (dropping_) {
            if (c == '\n')
                dropping_ = false;
            continue;
        }
        if (passing_) {
            out.push_back(c);
            if (c == '\n')
                passing_ = false;
            continue;
        }
        held_.push_back(c);
        // A line that ends while still held, being shorter than the prefix, is passed whole.
        if (c == '\n') {
            out += held_;
            held_.clear();
        } else if (held_ == droppedPrefix) {
            dropping_ = true;
            held_.clear();
        } else if (droppedPrefix.compare(0, held_.size(), held_) != 0) {
            passing_ = true;
            out += held_;
            held_.clear();
        }
    }
    // Nothing is sent for a piece whose every character was held or dropped.
    if (!out.empty() && next_)
        next_(out);
}

void CompileLineFilter::flush() {
    // The held start of a last line that has no newline is sent here, and the flags reset so the
    // filter can serve a new stream.
    if (!held_.empty() && next_)
        next_(held_);
    held_.clear();
    dropping_ = false;
    passing_ = false;
}

namespace {

// What stands at a path, in words, for a refusal that names it.
std::string kindOfProjectFile(const std::string& path, mode_t mode) {
    if (S_ISLNK(mode)) {
        // readlink does not terminate the text, so the buffer is cut to the returned length; a
        // failed or empty read names only the kind.
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0)
            return "a symbolic link";
        target.resize(static_cast<size_t>(length));
        return "a symbolic link to " + TarveloLib::elidedForDisplay(target);
    }
    return TarveloLib::kindOfFile(mode);
}

[[noreturn]] void throwNotAProjectFile(const std::string& path, mode_t mode) {
    throw TarveloLib::TarveloError::fileError(
              -1, "The file " + TarveloLib::elidedForDisplay(path) + " is " + kindOfProjectFile(path, mode) +
                      ", not a regular file, so it is left as it is and not written. Move it away and try again.")
        .withPath(path);
}

} // namespace

// lstat does not follow links, so a link to a regular file is refused too; a path that does not
// exist passes.
void refuseNonRegularProjectFile(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throwNotAProjectFile(path, info.st_mode);
}

void regenerateProjectFile(const std::string& path, const std::string& text, std::uint16_t newFileMode,
                           const std::string& taskName, const std::string& taskPrefix) {
    refuseNonRegularProjectFile(path);
    // keepProjectFileText returns the path of the copy it kept, or an empty string when it kept
    // none.
    if (const std::string kept = keepProjectFileText(path, text); !kept.empty())
        PackageTask::line(TarveloLib::pathLastComponent(path) + " as it was is kept in " +
                              TarveloLib::pathLastComponent(kept) + ".",
                          taskName, taskPrefix);
    TarveloLib::File file(path);
    openProjectFileForWriting(file, newFileMode);
    file.writeString(text);
    file.close();
    // The text is remembered only after the write and close succeed, so a failed write is not
    // recorded.
    rememberProjectFileText(path, text);
}

void openProjectFileForWriting(TarveloLib::File& file, std::uint16_t newFileMode) {
    file.close();
    const std::string path = file.path();
    // Nothing but a regular file is opened (opening a device may act on
    // it), and a link is never followed: what it points to is not the
    // project's. The descriptor is checked again, and emptied only then.
    refuseNonRegularProjectFile(path);
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; O_NOFOLLOW makes the open fail
    // on a link.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool created = true;
    // O_CREAT with O_EXCL shows whether this call made the file, which decides the fchmod below;
    // on EEXIST the file is opened again without creating it.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(newFileMode));
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        const int openError = errno;
        struct stat info {};
        // A failed open of a link is reported as the link it is; errno is put back afterwards
        // because lstat may overwrite it.
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            throwNotAProjectFile(path, info.st_mode);
        errno = openError;
        TarveloLib::throwFileError("File", "open(_:permissions:)", 246, path);
    }
    struct stat info {};
    const bool examined = ::fstat(fd, &info) == 0;
    // The path may have changed between the lstat and the open, so the opened descriptor itself is
    // checked before anything is truncated.
    if (examined && !S_ISREG(info.st_mode)) {
        ::close(fd);
        throwNotAProjectFile(path, info.st_mode);
    }
    const int status = examined ? ::fcntl(fd, F_GETFL) : -1;
    // Blocking mode is restored for the writes, and the file is emptied only once it is known to
    // be regular.
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1 || ::ftruncate(fd, 0) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        TarveloLib::throwFileError("File", "open(_:permissions:)", 246, path);
    }
    if (created)
        ::fchmod(fd, newFileMode);  // the umask must not decide who may change it
    // The File takes over the descriptor; each failure after the open closed it first.
    file.setFd(fd);
}

namespace PackageTask {

void line(const std::string& text, const std::string& taskName, const std::string& taskPrefix) {
    BackgroundTask::reportProgress(text, false, taskName, taskPrefix);
}

// The names are copied into the handler, which may outlive the caller's strings; output pieces are
// reported with the flag true, and lines from line() with false.
ShellCommand::OutputHandler passOn(const std::string& taskName, const std::string& taskPrefix) {
    return [taskName, taskPrefix](const std::string& piece) {
        BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
    };
}

bool stillRunning(const std::string& taskName) {
    return BackgroundTask::runningTasks().contains(taskName);
}

std::string errorText(const std::exception_ptr& error) {
    return TaskResult::failure(error).errorDescription();
}

// The label is joined to the error text with nothing between, so it carries its own separator,
// such as "Failure: ".
void fail(const std::string& label, std::exception_ptr error, const std::string& taskName,
          const std::string& taskPrefix) {
    line(label + errorText(error), taskName, taskPrefix);
    BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
}

} // namespace PackageTask

} // namespace Tarvelo

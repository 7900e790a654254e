// The working folder of a program that has none of its own (a version
// check, a listing, an opener): a new empty folder that only the
// application can write, never the folder the application was started in.
// A login PATH may name the current folder (an empty entry, a trailing
// colon, "."), so a program lying in the start folder would otherwise run
// in the real tool's place.
//
// Every program gets a folder of its own, made for it and removed with
// everything in it once it has ended, so nothing one program leaves there
// (a file, a program) is seen by the next. The folders are made inside one
// private folder of the process (PrivateFiles::makeFolder with runPurpose,
// 0700, locked and recorded in the ownership journal once, made again when
// it has gone or TMPDIR has changed), so a program costs a mkdtemp and a
// removal, not a journal record; what a killed run left is removed by the
// sweep at start.
//
// Thread safety: make() may be called from any thread; one EmptyFolder is
// used by one thread at a time.
#pragma once

#include <string>

namespace Tarvelo {

class EmptyFolder {
public:
    // A new empty folder (0700). Throws TarveloLib::TarveloError (fileError)
    // when it cannot be made.
    static EmptyFolder make();

    EmptyFolder(EmptyFolder&& other) noexcept;
    EmptyFolder& operator=(EmptyFolder&& other) noexcept;
    EmptyFolder(const EmptyFolder&) = delete;
    EmptyFolder& operator=(const EmptyFolder&) = delete;
    // Removes the folder with whatever was put into it (links are removed,
    // never followed; nothing on another file system is entered). Never
    // throws.
    ~EmptyFolder();

    const std::string& path() const { return path_; }

private:
    explicit EmptyFolder(std::string path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::string path_;
};

} // namespace Tarvelo

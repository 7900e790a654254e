// An ownership journal of its own for one test: used while the value lives,
// in a fresh folder; none afterwards. Header only: the test links TarveloLib.
#pragma once

#include "TarveloLib/OwnershipJournal.h"
#include "support/TestBasics.h"

#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace Tarvelo::TestSupport {

class ScopedOwnershipJournal {
public:
    // `madeBefore`: files and folders that must count as made before the
    // journal began (earlier versions' leftovers): the journal starts once
    // the clock has passed their change times.
    explicit ScopedOwnershipJournal(const std::vector<std::string>& madeBefore = {}) {
        for (const std::string& path : madeBefore) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0)
                continue;
            waitUntil([&] {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                return now.tv_sec > info.st_ctim.tv_sec ||
                       (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec);
            });
        }
        TarveloLib::OwnershipJournal::use(path());
    }
    ~ScopedOwnershipJournal() { TarveloLib::OwnershipJournal::use(""); }
    ScopedOwnershipJournal(const ScopedOwnershipJournal&) = delete;
    ScopedOwnershipJournal& operator=(const ScopedOwnershipJournal&) = delete;

    std::string path() const { return folder_.file("ownership.journal"); }

private:
    TemporaryFolder folder_{"tarvelo-journal"};
};

} // namespace Tarvelo::TestSupport

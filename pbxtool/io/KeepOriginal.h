#pragma once
// Keeping a user's text before pbxtool writes a file over it: the copy is a
// whole new file beside it, put in place under a name nothing stands at, so
// an earlier copy (or anything else of that name) is never replaced.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace pbxtool {

// Keeps `text`, what `file` holds now: in "<name>.orig" while nothing (not
// even a link) stands at that name, else in a new "<name>.orig-<UTC time>"
// ("-2", "-3", ... on names taken). Nothing is copied when a regular file of
// one of those names holds exactly the text already. The copy gets `mode`.
// Returns the copy made, empty when none was needed. Throws FileWriteError
// when the copy cannot be made.
std::filesystem::path keepOriginalText(const std::filesystem::path& file, std::string_view text, mode_t mode);

// The dated name for a time: "<name>.orig-YYYYMMDDTHHMMSSZ", with "-<number>"
// after it from 2 on.
std::string datedCopyName(const std::string& name, std::time_t when, int number);

}  // namespace pbxtool

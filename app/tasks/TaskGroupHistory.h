// What the task history does with one run's TaskGroup, and the text rules for
// recording a run's output.
//
// Thread safety: the TaskGroup functions belong to the main thread, like the
// store; the text functions are pure and may be used anywhere.
#pragma once

#include "store/Entities.h"

#include <functional>
#include <string>
#include <string_view>

namespace Tarvelo {

// True exactly while the run has no result.
bool isActive(const TaskGroup& group) noexcept;

// Puts the line in front of the run's lines (the newest line comes first).
void addItem(TaskGroup& group, TaskItem* item);

// Deletes the run's log file when it has one; every error is ignored. The
// store is not touched.
void cleanup(TaskGroup& group);

// An output piece made ready for the log: every run of line-break
// characters (CR and LF in any mix) becomes one LF; nothing else changes.
// Each piece is normalised by itself.
std::string normalizedOutput(std::string_view text);
// The same, written into `out` (its earlier content is replaced; its
// capacity is kept, so a reused buffer costs no allocation).
void normalizeOutput(std::string_view text, std::string& out);

// Calls `line` with every line of the text, in order: a line ends at LF,
// U+0085, U+2028 or U+2029 (the terminator is not part of it); the text
// after the last terminator is a line too; a terminator at the very end adds
// no empty line. Empty lines are passed like any other.
void enumerateLines(std::string_view text, const std::function<void(std::string_view)>& line);

} // namespace Tarvelo

#include "tasks/TaskGroupHistory.h"

#include "TarveloLib/File.h"

namespace Tarvelo {

bool isActive(const TaskGroup& group) noexcept { return !group.result().has_value(); }

void addItem(TaskGroup& group, TaskItem* item) { group.insertItemAtFront(item); }

void cleanup(TaskGroup& group) {
    if (!group.logName())
        return;
    try {
        TarveloLib::File(*group.logName()).remove();
    } catch (...) {
        // a log that is already gone, or cannot go, is left alone
    }
}

std::string normalizedOutput(std::string_view text) {
    std::string result;
    normalizeOutput(text, result);
    return result;
}

void normalizeOutput(std::string_view text, std::string& result) {
    result.clear();
    result.reserve(text.size());
    bool inBreak = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!inBreak)
                result.push_back('\n');
            inBreak = true;
        } else {
            result.push_back(c);
            inBreak = false;
        }
    }
}

void enumerateLines(std::string_view text, const std::function<void(std::string_view)>& line) {
    const size_t size = text.size();
    size_t start = 0;
    size_t i = 0;
    while (i < size) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t terminator = 0;
        if (byte == '\n') {
            terminator = 1;
        } else if (byte == 0xC2 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            terminator = 2;  // U+0085
        } else if (byte == 0xE2 && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            terminator = 3;  // U+2028, U+2029
        }
        if (terminator == 0) {
            ++i;
            continue;
        }
        line(text.substr(start, i - start));
        i += terminator;
        start = i;
    }
    if (start < size)
        line(text.substr(start));
}

} // namespace Tarvelo

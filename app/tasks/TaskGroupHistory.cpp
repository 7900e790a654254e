#include "tasks/TaskGroupHistory.h"

#include "TarveloLib/File.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The place of the first byte of text[from, size) equal to `a` or `b` (or to
// `c`, when given), or `size`. 16 bytes a step with SSE2, which every x86-64
// has: output lines are tens of bytes long, and a byte loop over them was
// most of the history's time per line.
size_t findAny(std::string_view text, size_t from, char a, char b, int c = -1) {
    const size_t size = text.size();
    const char* data = text.data();
    size_t i = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(a), second = _mm_set1_epi8(b);
    const __m128i third = _mm_set1_epi8(static_cast<char>(c < 0 ? a : c));
    for (; size - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, first), _mm_cmpeq_epi8(chunk, second)),
                                          _mm_cmpeq_epi8(chunk, third));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < size; ++i)
        if (data[i] == a || data[i] == b || (c >= 0 && data[i] == static_cast<char>(c)))
            return i;
    return size;
}

} // namespace

void normalizeOutput(std::string_view text, std::string& result) {
    result.clear();
    result.reserve(text.size());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const size_t brk = findAny(text, i, '\r', '\n');
        result.append(text.data() + i, brk - i);
        if (brk == size)
            break;
        // A run of CR and LF in any mix becomes one LF.
        result.push_back('\n');
        i = brk + 1;
        while (i < size && (text[i] == '\r' || text[i] == '\n'))
            ++i;
    }
}

void enumerateLines(std::string_view text, const std::function<void(std::string_view)>& line) {
    const size_t size = text.size();
    size_t start = 0;
    size_t i = 0;
    while (i < size) {
        // Every terminator begins with LF, 0xC2 (U+0085) or 0xE2 (U+2028, U+2029).
        i = findAny(text, i, '\n', static_cast<char>(0xC2), 0xE2);
        if (i == size)
            break;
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

#include "tasks/HeadAndTail.h"

#include <algorithm>

namespace Tarvelo {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// The start of the character at or after `at`: a continuation byte is never
// kept apart from its lead (at most three are skipped).
size_t nextCharacterStart(std::string_view text, size_t at) {
    for (int step = 0; step < 3 && at < text.size() && isContinuation(text[at]); ++step)
        ++at;
    return at;
}

// The start of the character that holds the byte at `at` (not before
// `floor`): text cut there ends between two characters.
size_t characterStartAtOrBefore(std::string_view text, size_t at, size_t floor) {
    for (int step = 0; step < 3 && at > floor && at < text.size() && isContinuation(text[at]); ++step)
        --at;
    return at;
}

// Where the text's last character starts when it may be cut short: the
// text up to there ends between two characters.
size_t lastCharacterStart(std::string_view text) {
    size_t at = text.size();
    for (int step = 0; step < 3 && at > 0 && isContinuation(text[at - 1]); ++step)
        --at;
    if (at > 0 && static_cast<unsigned char>(text[at - 1]) >= 0xC0)
        --at;
    return at;
}

size_t findLineBreak(std::string_view text, size_t from) {
    for (size_t at = from; at < text.size(); ++at)
        if (isLineBreak(text[at]))
            return at;
    return std::string_view::npos;
}

} // namespace

size_t cutBetweenCharacters(std::string_view text, size_t length) {
    if (length >= text.size())
        return text.size();
    return characterStartAtOrBefore(text, length, 0);
}

HeadAndTail::HeadAndTail(size_t head, size_t tail, size_t lineWeight, bool keepsHead)
    : headLimit_(head), tailLimit_(tail), lineWeight_(lineWeight), keepsHead_(keepsHead) {}

size_t HeadAndTail::append(std::string_view piece) {
    taken_ += piece.size();
    size_t at = 0;
    while (!headFull_ && at < piece.size()) {
        // One line (with its break) or the rest of the piece at a time.
        const size_t lineBreak = lineWeight_ > 0 ? findLineBreak(piece, at) : std::string_view::npos;
        const size_t end = lineBreak == std::string_view::npos ? piece.size() : lineBreak + 1;
        const size_t bytes = end - at;
        size_t topUp = 0;
        if (lineBreak != std::string_view::npos) {
            const size_t length = lineLength_ + (lineBreak - at);
            if (length > 0 && length + 1 < lineWeight_)
                topUp = lineWeight_ - (length + 1);
        }
        if (headWeight_ + bytes + topUp <= headLimit_) {
            headWeight_ += bytes + topUp;
            lineLength_ = lineBreak == std::string_view::npos ? lineLength_ + bytes : 0;
            at = end;
            continue;
        }
        // Only part of it fits: the head ends here, between two characters
        // (a line whose bytes fit but whose weight does not goes to the tail
        // whole).
        size_t fits = headLimit_ - headWeight_;
        if (fits >= bytes)
            fits = 0;
        const size_t cut = characterStartAtOrBefore(piece, at + fits, at);
        headWeight_ += cut - at;
        at = cut;
        headFull_ = true;
    }
    headBytes_ += at;
    if (keepsHead_)
        head_.append(piece.substr(0, at));
    if (at == piece.size())
        return at;
    tail_.append(piece.substr(at));
    // Trimmed in steps of at least the tail's size, so the cost stays
    // linear in what arrives.
    if (tail_.size() >= 2 * tailLimit_) {
        const size_t dropped = tail_.size() - tailLimit_;
        droppedEndsLine_ = isLineBreak(tail_[dropped - 1]);
        left_ += dropped;
        tail_.erase(0, dropped);
    }
    return at;
}

size_t HeadAndTail::tailStart() const {
    if (lineWeight_ == 0)
        return tail_.size() > tailLimit_ ? tail_.size() - tailLimit_ : 0;
    // From the end, line by line, as long as the lines fit.
    size_t used = 0;
    size_t position = tail_.size();
    while (position > 0) {
        const bool ended = isLineBreak(tail_[position - 1]);
        size_t start = ended ? position - 1 : position;
        while (start > 0 && !isLineBreak(tail_[start - 1]))
            --start;
        const size_t bytes = position - start;
        const size_t length = ended ? bytes - 1 : bytes;
        const size_t weight = ended && length > 0 ? std::max(bytes, lineWeight_) : bytes;
        if (used + weight > tailLimit_)
            return std::max(start, position - std::min(bytes, tailLimit_ - used));
        used += weight;
        position = start;
    }
    return 0;
}

HeadAndTail::Tail HeadAndTail::tail() const {
    size_t start = tailStart();
    if (left_ + start == 0)
        return {0, tail_};
    const size_t rest = tail_.size() - start;
    const bool atLineStart = start > 0 ? isLineBreak(tail_[start - 1]) : droppedEndsLine_;
    if (atLineStart) {
        // Cut where a line starts already.
    } else if (const size_t firstBreak = findLineBreak(tail_, start);
               firstBreak != std::string::npos && firstBreak - start < rest / 2) {
        start = firstBreak + 1;
        // CR LF, or a run of empty lines, is one break here.
        while (start < tail_.size() && isLineBreak(tail_[start]))
            ++start;
    } else {
        start = nextCharacterStart(tail_, start);
    }
    return {left_ + start, tail_.substr(start)};
}

std::string HeadAndTail::text() const {
    const Tail kept = tail();
    if (kept.leftOut == 0)
        return head_ + kept.text;
    size_t headEnd = head_.size();
    if (const size_t lastBreak = head_.rfind('\n'); lastBreak != std::string::npos && lastBreak >= headEnd / 2)
        headEnd = lastBreak + 1;
    else
        headEnd = lastCharacterStart(head_);
    std::string text = head_.substr(0, headEnd);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += "[" + std::to_string((head_.size() - headEnd) + kept.leftOut) + " bytes left out]\n";
    text += kept.text;
    return text;
}

} // namespace Tarvelo

#include "platform/SettingsCheck.h"

#include "TarveloLib/DisplayText.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::SettingsCheck {

namespace {

// How many findings one message lists; the rest are counted.
constexpr std::size_t kListedFindings = 12;
// The most characters of a name or value a line shows.
constexpr std::size_t kShownValue = 80;
// The longest name a nearest name is looked for.
constexpr std::size_t kLongestSuggested = 200;

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The edit distance of a and b with ASCII case folded, where swapping two
// neighbours costs one; any value above `limit` answers limit + 1. Only
// names of about the same length are compared, so this stays cheap however
// long a key in the file is.
std::size_t distance(const std::string& a, const std::string& b, std::size_t limit) {
    const std::size_t longer = std::max(a.size(), b.size());
    const std::size_t shorter = std::min(a.size(), b.size());
    if (longer - shorter > limit)
        return limit + 1;
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        std::size_t rowBest = current[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            std::size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                best = std::min(best, before[j - 2] + 1);
            current[j] = best;
            rowBest = std::min(rowBest, best);
        }
        if (rowBest > limit)
            return limit + 1;
        before.swap(previous);
        previous.swap(current);
    }
    return std::min(previous[b.size()], limit + 1);
}

// How far a name may be from a declared one to be offered: a slip or two in
// a short name, up to three in a long one.
std::size_t closeness(const std::string& name) {
    return std::clamp<std::size_t>(name.size() / 6, 1, 3);
}

// A name or value as a line shows it: cut, and with every control character
// and every byte that is not UTF-8 written out, so that a NUL in a value
// cannot end the message early, nor a line break start a line of its own.
std::string shown(const std::string& text, std::size_t limit = kShownValue) {
    return TarveloLib::visibleText(TarveloLib::elidedForDisplay(text, limit));
}

std::string quoted(const std::string& text) {
    return "\"" + shown(text) + "\"";
}

// The value as the file writes it: text quoted, numbers and flags as they stand.
std::string written(const Settings::FileEntry& entry) {
    using Kind = Settings::FileEntry::Kind;
    switch (entry.kind) {
    case Kind::text: return quoted(entry.value.value_or(""));
    case Kind::number:
    case Kind::flag: return shown(entry.value.value_or(""));
    case Kind::null: return "null";
    case Kind::list: return "a list";
    case Kind::object: return "an object";
    case Kind::numberTooLarge: return "a number too large to hold";
    }
    return {};
}

} // namespace

namespace {

// The declared names and families, taken once for a whole check.
struct Known {
    std::vector<std::string> names = Settings::declaredNames();
    std::vector<std::string> prefixes = Settings::declaredPrefixes();
};

std::string nearest(const std::string& name, const Known& known) {
    // No setting has a name that long: the distance to a family member of
    // that length would cost its length squared.
    if (name.size() > kLongestSuggested)
        return {};
    const std::size_t limit = closeness(name);
    std::string best;
    std::size_t bestDistance = limit + 1;
    auto consider = [&](const std::string& candidate) {
        if (candidate == name)
            return;
        const std::size_t d = distance(name, candidate, std::min(limit, bestDistance));
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    };
    for (const std::string& declared : known.names)
        consider(declared);
    // A family's member: the prefix, then what the name has after the part
    // that stands for the prefix, which ends as the prefix ends
    // ("aliyun.imag.cn-hangzhou").
    for (const std::string& prefix : known.prefixes) {
        if (prefix.empty())
            continue;
        const std::size_t first = prefix.size() > limit ? prefix.size() - limit : 1;
        for (std::size_t cut = first; cut <= prefix.size() + limit && cut < name.size(); ++cut)
            if (name[cut - 1] == prefix.back())
                consider(prefix + name.substr(cut));
    }
    return bestDistance <= limit ? best : std::string();
}

} // namespace

std::string nearestName(const std::string& name) {
    return nearest(name, Known());
}

std::vector<Finding> check(const Settings::FileContents& contents) {
    std::vector<Finding> findings;
    const Known known;
    for (const Settings::FileEntry& entry : contents.entries) {
        Finding finding;
        finding.name = entry.name;
        finding.written = written(entry);
        if (!Settings::isDeclared(entry.name)) {
            finding.kind = Finding::Kind::unknownKey;
            // The search costs the declared names' count for each key: only
            // the keys a message lists get one, however many the file holds.
            if (findings.size() < kListedFindings)
                finding.suggestion = nearest(entry.name, known);
            findings.push_back(std::move(finding));
            continue;
        }
        const std::optional<Settings::Range> range = Settings::rangeOf(entry.name);
        const std::string builtIn = Settings::defaultValue(entry.name).value_or("");
        if (range) {
            finding.expected = Settings::rangeText(*range);
            finding.used = builtIn;
            const std::optional<double> number =
                entry.value ? Settings::readNumber(*entry.value) : std::optional<double>();
            if (entry.kind == Settings::FileEntry::Kind::numberTooLarge) {
                finding.kind = Finding::Kind::outOfRange;
            } else if (!number) {
                finding.kind = Finding::Kind::wrongKind;
            } else if (*number < range->minimum || *number > range->maximum) {
                finding.kind = Finding::Kind::outOfRange;
            } else {
                continue;
            }
        } else {
            if (entry.value) {
                std::string problem = Settings::valueProblem(entry.name, *entry.value);
                if (problem.empty())
                    continue;
                finding.kind = Finding::Kind::doesNotServe;
                finding.expected = std::move(problem);
                findings.push_back(std::move(finding));
                continue;
            }
            finding.kind = Finding::Kind::wrongKind;
            finding.expected = "a text";
            finding.used = builtIn.empty() ? std::string() : quoted(builtIn);
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::string message(const std::vector<Finding>& findings, const std::string& path) {
    if (findings.empty())
        return {};
    std::string text = "The settings file " + shown(path, TarveloLib::kDisplayValueLimit) +
                       (findings.size() == 1 ? " has a setting" : " has settings") + " that cannot be used as written:";
    for (std::size_t i = 0; i < findings.size() && i < kListedFindings; ++i) {
        const Finding& finding = findings[i];
        text += "\n- " + quoted(finding.name) + " ";
        if (finding.kind == Finding::Kind::unknownKey) {
            text += "is not a setting of this application";
            text += finding.suggestion.empty() ? std::string(", and is not used.")
                                               : "; did you mean " + quoted(finding.suggestion) + "? It is not used.";
            continue;
        }
        if (finding.kind == Finding::Kind::doesNotServe) {
            text += "is " + finding.written + ", which " + finding.expected + ".";
            continue;
        }
        text += "is " + finding.written + ", ";
        if (finding.kind == Finding::Kind::outOfRange)
            text += "outside its range " + finding.expected;
        else if (finding.expected == "a text")
            text += "not a text";
        else
            text += "not a number (it takes " + finding.expected + ")";
        text += finding.used.empty() ? std::string(": it is left unset.")
                                     : ": its built-in value " + finding.used + " is used instead.";
    }
    if (findings.size() > kListedFindings)
        text += "\n- … and " + std::to_string(findings.size() - kListedFindings) + " more.";
    return text;
}

} // namespace Tarvelo::SettingsCheck

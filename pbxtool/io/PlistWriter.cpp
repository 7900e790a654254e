/*
 * Turns a value tree into the XML or the binary property-list form. The XML writer is one
 * recursive pass that appends tags with tab indentation. The binary writer makes two passes.
 * First, number() walks the tree depth first and gives each object an index, with equal texts,
 * whether values or keys, sharing one index. Then write() encodes the objects in index order,
 * records each one's offset, and appends the offset table and the trailer. The writer holds
 * pointers and views into the tree, so the tree must stay alive and unchanged until write()
 * returns.
 */
#include "io/PlistWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/Base64.h"
#include "io/Unicode.h"
#include "io/XMLPlistReader.h"

namespace pbxtool {

namespace {

// Produces the shortest text that reads back as the same double, since std::to_chars is called
// without a precision; 0.1 gives "0.1". NaN and the infinities have no such text, so they get
// words instead.
std::string formatXMLReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Escapes only what element content needs: &, < and >. Control characters other than newline and
// tab become numeric references, so a carriage return is written "&#13;". Quotes are left as they
// are, and bytes from 0x80 up pass through unchanged.
void appendXMLEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
                    out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
                } else {
                    out.push_back(c);
                }
        }
    }
}

// Each value line starts with `indent` tabs. A dictionary's keys and values go one tab deeper than
// the dictionary, and the closing tag returns to its depth. Empty lists and dictionaries are
// written as "<array/>" and "<dict/>".
void writeXMLValue(std::string& out, const Value& v, std::size_t indent) {
    out.append(indent, '\t');
    switch (v.kind()) {
        case Value::Kind::string:
            out += "<string>";
            appendXMLEscaped(out, *v.asString());
            out += "</string>\n";
            break;
        case Value::Kind::integer:
            out += "<integer>" + std::to_string(*v.asInteger()) + "</integer>\n";
            break;
        case Value::Kind::real:
            out += "<real>" + formatXMLReal(*v.asReal()) + "</real>\n";
            break;
        case Value::Kind::boolean:
            out += *v.asBool() ? "<true/>\n" : "<false/>\n";
            break;
        case Value::Kind::date:
            out += "<date>" + formatISO8601Date(*v.asDate()) + "</date>\n";
            break;
        case Value::Kind::data:
            out += "<data>" + encodeBase64(v.asData()->bytes) + "</data>\n";
            break;
        case Value::Kind::array: {
            const Array& a = *v.asArray();
            if (a.empty()) {
                out += "<array/>\n";
                break;
            }
            out += "<array>\n";
            for (const Value& e : a) writeXMLValue(out, e, indent + 1);
            out.append(indent, '\t');
            out += "</array>\n";
            break;
        }
        case Value::Kind::dict: {
            const Dict& d = *v.asDict();
            if (d.empty()) {
                out += "<dict/>\n";
                break;
            }
            out += "<dict>\n";
            // Keys come out in the dictionary's sorted byte order.
            for (const auto& [key, value] : d) {
                out.append(indent + 1, '\t');
                out += "<key>";
                appendXMLEscaped(out, key);
                out += "</key>\n";
                writeXMLValue(out, value, indent + 1);
            }
            out.append(indent, '\t');
            out += "</dict>\n";
            break;
        }
    }
}

// Binary form: objects are numbered first (texts shared), then encoded.
class BinaryWriter {
public:
    std::string write(const Value& top) {
        number(top);
        const std::uint64_t count = nodes_.size();
        // Every reference uses the fewest bytes that can hold the largest index. For example, 300
        // objects have indices up to 299, so references take 2 bytes.
        refSize_ = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFFFFull ? 4 : 8;
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        offsets.reserve(nodes_.size());
        for (const Node& n : nodes_) {
            offsets.push_back(out.size());
            encode(out, n);
        }
        const std::uint64_t tableOffset = out.size();
        // The offset table begins after the last object, so its own offset exceeds every object's
        // offset and sets the width of all offsets.
        const std::size_t offsetSize = sizeFor(tableOffset);
        for (std::uint64_t o : offsets) putUInt(out, o, offsetSize);
        // This is the 32-byte trailer: six unused bytes, the sort-version byte and the two widths,
        // followed by the object count, the top object's index and the table offset, each as 8
        // big-endian bytes.
        out.append(6, '\0');
        out.push_back(0);  // sort version
        out.push_back(static_cast<char>(offsetSize));
        out.push_back(static_cast<char>(refSize_));
        putUInt(out, count, 8);
        putUInt(out, 0, 8);  // the top object is object 0
        putUInt(out, tableOffset, 8);
        return out;
    }

private:
    struct Node {
        const Value* value = nullptr;       // null for a dictionary key
        const String* text = nullptr;       // the key's text
        std::vector<std::uint64_t> refs;    // list elements, or keys then values
    };

    static std::size_t sizeFor(std::uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFull ? 4 : 8; }

    // Writes the low `size` bytes of v, most significant first.
    static void putUInt(std::string& out, std::uint64_t v, std::size_t size) {
        for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }

    // Equal texts get one index. The first text seen is stored, and every later equal text, value
    // or key, returns that index. The map's keys are views into the tree's own texts.
    std::uint64_t numberText(const String& text, const Value* value) {
        auto it = texts_.find(text);
        if (it != texts_.end()) return it->second;
        std::uint64_t index = nodes_.size();
        Node n;
        n.value = value;
        n.text = &text;
        nodes_.push_back(std::move(n));
        texts_.emplace(text, index);
        return index;
    }

    // An object is numbered before its children, so the top is object 0 and a list's elements
    // follow it. The node's refs are stored by index only after the recursion, because pushing
    // children may move nodes_.
    std::uint64_t number(const Value& v) {
        if (const String* s = v.asString()) return numberText(*s, &v);
        std::uint64_t index = nodes_.size();
        nodes_.push_back(Node{&v, nullptr, {}});
        std::vector<std::uint64_t> refs;
        if (const Array* a = v.asArray()) {
            for (const Value& e : *a) refs.push_back(number(e));
        } else if (const Dict* d = v.asDict()) {
            // A dictionary's refs are all its keys followed by all its values, in matching order;
            // encode() halves the count for the marker.
            std::vector<std::uint64_t> values;
            for (const auto& [key, value] : *d) {
                refs.push_back(numberText(key, nullptr));
                values.push_back(number(value));
            }
            refs.insert(refs.end(), values.begin(), values.end());
        }
        nodes_[index].refs = std::move(refs);
        return index;
    }

    // The high nibble is the type. A count below 15 fits in the low nibble; otherwise the low
    // nibble is 0xF and an integer object holding the count follows. A 20-byte text gives 0x5F,
    // 0x10, 0x14.
    static void putMarker(std::string& out, std::uint8_t high, std::uint64_t count) {
        if (count < 15) {
            out.push_back(static_cast<char>((high << 4) | count));
            return;
        }
        out.push_back(static_cast<char>((high << 4) | 0x0F));
        putInteger(out, static_cast<std::int64_t>(count));
    }

    // Non-negative values take the smallest of 1, 2, 4 or 8 bytes. A negative value always takes 8
    // bytes of its two's-complement bits.
    static void putInteger(std::string& out, std::int64_t i) {
        if (i >= 0 && i <= 0xFF) {
            out.push_back(0x10);
            putUInt(out, static_cast<std::uint64_t>(i), 1);
        } else if (i >= 0 && i <= 0xFFFF) {
            out.push_back(0x11);
            putUInt(out, static_cast<std::uint64_t>(i), 2);
        } else if (i >= 0 && i <= 0xFFFFFFFFll) {
            out.push_back(0x12);
            putUInt(out, static_cast<std::uint64_t>(i), 4);
        } else {
            out.push_back(0x13);
            putUInt(out, static_cast<std::uint64_t>(i), 8);
        }
    }

    // Writes the double's bits in big-endian order; the callers pass 0x23 for a real and 0x33 for
    // a date.
    static void putDouble(std::string& out, std::uint8_t marker, double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        out.push_back(static_cast<char>(marker));
        putUInt(out, bits, 8);
    }

    // A pure-ASCII text is stored as its bytes. Any byte from 0x80 up switches the whole text to
    // big-endian UTF-16, with the marker counting 16-bit units. U+1F600 becomes the pair 0xD83D,
    // 0xDE00 and counts as two.
    static void putText(std::string& out, std::string_view text) {
        bool ascii = true;
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (ascii) {
            putMarker(out, 0x5, text.size());
            out += text;
            return;
        }
        std::vector<std::uint16_t> units;
        forEachScalar(text, [&](std::uint32_t cp) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
                units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                units.push_back(static_cast<std::uint16_t>(cp));
            }
        });
        putMarker(out, 0x6, units.size());
        for (std::uint16_t u : units) putUInt(out, u, 2);
    }

    // Key nodes carry only text. Lists and dictionaries write the refs collected in number(), each
    // refSize_ bytes wide, so refSize_ must be set before the first encode.
    void encode(std::string& out, const Node& n) const {
        if (n.text) {
            putText(out, *n.text);
            return;
        }
        const Value& v = *n.value;
        switch (v.kind()) {
            case Value::Kind::string: putText(out, *v.asString()); break;
            case Value::Kind::integer: putInteger(out, *v.asInteger()); break;
            case Value::Kind::real: putDouble(out, 0x23, *v.asReal()); break;
            // A boolean is a whole one-byte object: 0x08 is false and 0x09 is true.
            case Value::Kind::boolean: out.push_back(*v.asBool() ? 0x09 : 0x08); break;
            case Value::Kind::date: putDouble(out, 0x33, v.asDate()->secondsSinceReference); break;
            case Value::Kind::data:
                putMarker(out, 0x4, v.asData()->bytes.size());
                out += v.asData()->bytes;
                break;
            case Value::Kind::array:
                putMarker(out, 0xA, n.refs.size());
                for (std::uint64_t r : n.refs) putUInt(out, r, refSize_);
                break;
            case Value::Kind::dict:
                putMarker(out, 0xD, n.refs.size() / 2);
                for (std::uint64_t r : n.refs) putUInt(out, r, refSize_);
                break;
        }
    }

    std::vector<Node> nodes_;
    // Maps each distinct text, viewed in place in the tree, to the index of its node.
    std::unordered_map<std::string_view, std::uint64_t> texts_;
    std::size_t refSize_ = 1;
};

}  // namespace

std::string writeXMLPlist(const Value& value) {
    // The value follows the header at indent 0, and the closing tag ends the document.
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    writeXMLValue(out, value, 0);
    out += "</plist>\n";
    return out;
}

std::string writeBinaryPlist(const Value& value) { return BinaryWriter().write(value); }

}  // namespace pbxtool

// Settings: every address of an outside service and every value the design
// leaves open, in one place.
//
// Each area declares its keys next to its own code, with a compiled-in
// default:
//
//     // in app/deploy/GoogleCloud.cpp
//     static const Tarvelo::Settings::Key kConsoleAddress{
//         "gcloud.console.address", "https://console.cloud.google.com/"};
//     ... kConsoleAddress.value() ...
//
// A value is looked up in three layers, the first that has it wins:
//   1. overrides set by code (tests, or the application for one run),
//   2. the settings file ("settings.json" in the support folder): one JSON
//      object whose entries are key names; text entries are taken as they
//      stand, numbers and true/false as their JSON text,
//   3. the key's compiled-in default.
// A setting that names a file or a folder (declared with FileOrFolder) has a
// leading "~" or "~user" expanded to that home folder wherever its value is
// read, whichever layer gave it.
//
// Key names are flat dot-separated words ("docker.install.command"); a family
// of keys that differ only in a last part (one per region or version) is
// declared by its prefix ("aliyun.image." for "aliyun.image.<region>").
// Thread safety: all functions may be called from any thread. The file layer
// is replaced in one step: a reader sees the file's values from before a
// reload or after it, never a mixture nor the built-in values in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

class Settings {
public:
    // One declared setting. Declaring a Key registers it (normally as a
    // static object); declaring one name twice keeps the first default.
    // A Key's texts live in the settings store, which is never destroyed, so
    // background work may still read a static Key while the process exits.
    // The values a numeric setting may take, both ends included.
    struct Range {
        double minimum;
        double maximum;
    };

    // Marks a setting whose value names a file or a folder.
    struct FileOrFolder {};
    static constexpr FileOrFolder fileOrFolder{};

    class Key {
    public:
        Key(std::string name, std::string defaultValue);
        // A setting that names a file or a folder: its value has a leading
        // "~" or "~user" expanded ("~nobody-known/x" stays as written).
        Key(std::string name, std::string defaultValue, FileOrFolder);
        // A numeric setting with the values it may take (the default lies
        // within them). A value outside the range, or one that does not read
        // as a number, gives the default instead. The settings file's values
        // are checked when the file is read (SettingsCheck); a value set for
        // the run is named once (FileProblems) with its key and range when
        // it is first read.
        Key(std::string name, std::string defaultValue, Range range);

        const std::string& name() const { return *name_; }
        const std::string& defaultValue() const { return *default_; }

        std::string value() const;
        // The value read as a number or a flag; the default's reading when
        // the value does not read as one (or, for a key with a range, lies
        // outside it).
        int64_t intValue() const;
        double doubleValue() const;
        // "true", "yes", "1" (any case) are true; "false", "no", "0" false.
        bool boolValue() const;

    private:
        const std::string* name_;
        const std::string* default_;
    };

    // The value of a name: override, file, default; "" for a name that was
    // never declared and has neither override nor file value. A setting that
    // names a file or a folder has "~" expanded.
    static std::string value(const std::string& name);
    // Whether `name` was declared as naming a file or a folder.
    static bool namesFileOrFolder(const std::string& name);

    // The value of `name` as written where it was set: an override, or the
    // settings file's entry ("~" as written); none where the built-in value
    // holds.
    static std::optional<std::string> writtenValue(const std::string& name);

    // What keeps a value of a setting from serving, as the end of a sentence
    // that begins with the value ("has no usr/bin/swift", "is not an
    // executable file"); "" when it serves. A check is given the value as
    // callers read it ("~" expanded). Declared once per name, next to the
    // key; the settings check and the sentences that advise the setting
    // name what it returns.
    using ValueCheck = std::function<std::string(const std::string& value)>;
    static void declareValueCheck(const std::string& name, ValueCheck check);
    // What the declared check says of `written` (a value as written, "~"
    // expanded here for a file or folder setting); "" for a value that
    // serves, "" or a name without a check.
    static std::string valueProblem(const std::string& name, const std::string& written);

    // The compiled-in default of a declared name.
    static std::optional<std::string> defaultValue(const std::string& name);

    // Every declared name, sorted.
    static std::vector<std::string> declaredNames();
    // Every declared name with its value (override, file, default), all
    // from one moment.
    static std::map<std::string, std::string> declaredValues();
    // The range of a declared numeric name; none for other names.
    static std::optional<Range> rangeOf(const std::string& name);
    // A range as the user reads it: "1 to 604800", "0.1 to 600".
    static std::string rangeText(Range range);

    // Declares a family of text settings: every name made of `prefix` and a
    // non-empty last part counts as declared (their default is "").
    static void declarePrefix(const std::string& prefix);
    // Every declared prefix, sorted.
    static std::vector<std::string> declaredPrefixes();
    // Whether `name` is declared itself or belongs to a declared family.
    static bool isDeclared(const std::string& name);

    // A text read as a number the way the typed readers read it: none for
    // no number (trailing text, "nan", ""); a number beyond what a double
    // holds reads as an infinity.
    static std::optional<double> readNumber(const std::string& text);

    static void setOverride(const std::string& name, const std::string& value);
    static void removeOverride(const std::string& name);
    static void clearOverrides();

    // One entry of the settings file, as written.
    struct FileEntry {
        enum class Kind { text, number, flag, null, list, object, numberTooLarge };
        std::string name;
        Kind kind = Kind::text;
        // The value a setting takes: the text, or a number's or true/false's
        // JSON text; none for the other kinds, which no setting takes.
        std::optional<std::string> value;
    };
    // The settings file as read: its entries in the file's order (each name
    // once) and the values they give.
    struct FileContents {
        std::string path;
        std::vector<FileEntry> entries;
        std::map<std::string, std::string> values;
    };

    // Reads the settings file without touching the file layer. A missing
    // file gives no entries; an unreadable file, anything but a regular file
    // (a FIFO is refused without waiting for a writer), a file larger than
    // largestFile (refused unread) or text that is not a JSON object gives
    // none, with `problem` set to a sentence for the user that names the file
    // and says why. Damaged text is kept aside first, as a copy beside the
    // file (FileProblems::keepCopyOf; the file itself stays for the user to
    // mend), and the sentence names the copy; a copy with the same bytes
    // already there is named instead of making another. A leading UTF-8
    // byte-order mark is skipped. Entries that are neither text, number nor true/false, and
    // numbers beyond what a double holds, give no value (their key keeps its
    // built-in value) but are listed, for SettingsCheck.
    // The copies are bounded: each is recorded as the application's in the
    // ownership journal, and once there are more of them than the setting
    // "settings.damaged.keepCopies" (default 5, 1 to 100) the oldest go, in
    // the order the journal recorded them (never by the time in a name, which
    // a wrong clock wrote), and the sentence names them; a file of the user's
    // with such a name is never counted nor removed.
    static std::optional<FileContents> readFile(const std::string& path, std::string& problem);
    static const Key& damagedCopiesKeptSetting();

    // readFile, then the file layer replaced by what was read; a file that
    // cannot be used empties the layer and answers false.
    static bool loadFile(const std::string& path);
    static bool loadFile(const std::string& path, std::string& problem);

    // Replaces the file layer in one step.
    static void setFileContents(FileContents contents);
    static void setFileValues(std::map<std::string, std::string> values);
    // The file layer as it stands.
    static std::shared_ptr<const FileContents> fileContents();
    static std::map<std::string, std::string> fileValues();

    // The name of the settings file inside the support folder.
    static constexpr const char* fileName = "settings.json";
    // The largest settings file that is read: many times every setting
    // written out with long values, and small enough that reading it at
    // start never holds up the first window.
    static constexpr std::size_t largestFile = 1024 * 1024;

    // Where the settings file is read from, for sentences that advise a
    // setting: the path the file layer was last read from, or before any
    // reading the file in the support folder ("~" expanded).
    static std::string filePath();
    // "in the settings file <path>" (a long path cut), for such sentences:
    //   "set \"" + key.name() + "\" " + Settings::whereToSet() + " to ..."
    static std::string whereToSet();
    // "the setting \"<name>\" (seconds, <range>) in the settings file
    // <path>", for sentences about a time limit the user may raise.
    static std::string limitSettingText(const std::string& name);
};

} // namespace Tarvelo

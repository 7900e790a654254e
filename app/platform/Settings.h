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
//
// Key names are flat dot-separated words ("docker.install.command").
// Thread safety: all functions may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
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

    class Key {
    public:
        Key(std::string name, std::string defaultValue);
        // A numeric setting with the values it may take (the default lies
        // within them). A value outside the range, or one that does not read
        // as a number, gives the default instead, and the user is told once
        // (FileProblems) which file, key and range.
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
    // never declared and has neither override nor file value.
    static std::string value(const std::string& name);

    // The compiled-in default of a declared name.
    static std::optional<std::string> defaultValue(const std::string& name);

    // Every declared name, sorted.
    static std::vector<std::string> declaredNames();
    // The range of a declared numeric name; none for other names.
    static std::optional<Range> rangeOf(const std::string& name);

    static void setOverride(const std::string& name, const std::string& value);
    static void removeOverride(const std::string& name);
    static void clearOverrides();

    // Replaces the file layer with the file's entries. A missing file empties
    // the layer and is not an error; an unreadable file, anything but a
    // regular file (a FIFO is refused without waiting for a writer) or text
    // that is not a JSON object empties it too and answers false, with
    // `problem` set to a sentence for the user that names the file and says
    // why. A leading UTF-8 byte-order mark is skipped. Entries that are
    // neither text, number nor true/false are skipped.
    static bool loadFile(const std::string& path);
    static bool loadFile(const std::string& path, std::string& problem);

    // Replaces the file layer directly.
    static void setFileValues(std::map<std::string, std::string> values);
    // The file layer as it stands.
    static std::map<std::string, std::string> fileValues();

    // The name of the settings file inside the support folder.
    static constexpr const char* fileName = "settings.json";
};

} // namespace Tarvelo

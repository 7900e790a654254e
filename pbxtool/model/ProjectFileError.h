#pragma once
// The project file reader's errors; the textual form is the description.

#include <exception>
#include <string>
#include <utility>

namespace pbxtool {

class ProjectFileError : public std::exception {
public:
    enum class Case { invalidData, notXcodeproj, missingPbxproj, changedWhileRead };

    // `reason`: what exactly was wrong, in words ("a part of its path is not
    // a folder", "its root object has no main group"); empty when not known.
    explicit ProjectFileError(Case c, std::string reason = {}) : case_(c), reason_(std::move(reason)) {}
    Case errorCase() const { return case_; }
    const std::string& reason() const { return reason_; }
    const char* description() const {
        switch (case_) {
            case Case::invalidData: return "Data in .pbxproj file not in expected format";
            case Case::notXcodeproj: return "Path is not a .xcodeproj package";
            case Case::missingPbxproj: return "project.pbxproj file missing";
            case Case::changedWhileRead:
                return "project.pbxproj was changed by another program while it was being read";
        }
        return "";
    }
    const char* what() const noexcept override { return description(); }
    bool operator==(const ProjectFileError& o) const { return case_ == o.case_; }

private:
    Case case_;
    std::string reason_;
};

}  // namespace pbxtool

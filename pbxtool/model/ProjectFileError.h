#pragma once
// The project file reader's errors; the textual form is the description.

#include <exception>

namespace pbxtool {

class ProjectFileError : public std::exception {
public:
    enum class Case { invalidData, notXcodeproj, missingPbxproj, changedWhileRead };

    explicit ProjectFileError(Case c) : case_(c) {}
    Case errorCase() const { return case_; }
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
};

}  // namespace pbxtool

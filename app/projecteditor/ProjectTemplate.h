// The project template catalogue: the JSON document that lists the templates
// new projects are made from, grouped in sections.
//
//   root      "sections": array of section objects
//   section   "templates": array of template objects
//   template  "name", "icon", "description", "project_icon", "url" (texts),
//             "command" (array of texts)
//
// A read-only view: every getter reads the JSON afresh. A value of the wrong
// type reads as its default; an array whose elements are not all of the
// expected type reads as empty.
//
// Two entries are modes of the new project dialog rather than templates:
// "Import Existing Package" and "Custom Repository URL".
//
// Thread safety: plain values.
#pragma once

#include "TarveloLib/File.h"
#include "TarveloLib/JSONValue.h"

#include <string>
#include <vector>

namespace Tarvelo {

inline constexpr const char* importTemplateName = "Import Existing Package";
inline constexpr const char* customRepositoryTemplateName = "Custom Repository URL";
inline constexpr const char* defaultProjectIcon = "tarvelo-project-icon-colour";

struct ProjectTemplate {
    TarveloLib::JSONObject jsonDict;

    std::string name() const;
    std::string icon() const;
    std::string templateDescription() const;
    // "tarvelo-project-icon-colour" when absent.
    std::string projectIcon() const;
    std::string url() const;
    std::vector<std::string> command() const;
};

struct ProjectTemplateSection {
    TarveloLib::JSONObject jsonDict;

    std::vector<ProjectTemplate> templates() const;
    // The templates whose lower-cased name, or else lower-cased description,
    // contains one of the words (taken as given, not lower-cased); every
    // template when there are no words. Document order.
    std::vector<ProjectTemplate> templatesMatching(const std::vector<std::string>& words) const;
};

struct ProjectTemplateData {
    TarveloLib::JSONObject jsonDict;

    // The catalogue in a file; empty when the file cannot be read or holds no
    // JSON object. Never fails.
    static ProjectTemplateData initWithFile(TarveloLib::File& file);
    // The same for a text.
    static ProjectTemplateData initWithText(const std::string& text);

    std::vector<ProjectTemplateSection> sections() const;
};

} // namespace Tarvelo

// The project template catalogue as the welcome panel reads it: the JSON
// document "catalogues/templates.json" with its sections ("sections", each
// with an optional "name" and its "templates") and templates ("name",
// "icon", "description", "project_icon", "url", "command"). Values of the
// wrong type read as their defaults; an array whose elements are not all of
// the expected type reads as empty.
//
// Thread safety: plain values.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "shell/IndexTree.h"

#include <string>
#include <vector>

namespace Tarvelo {

struct CatalogueTemplate {
    TarveloLib::JSONObject jsonDict;

    std::string name() const;
    std::string icon() const;
    std::string templateDescription() const;
    // "tarvelo-project-icon-colour" when absent.
    std::string projectIcon() const;
    std::string url() const;
    std::vector<std::string> command() const;
};

struct CatalogueSection {
    TarveloLib::JSONObject jsonDict;

    // The section's title ("" when absent).
    std::string name() const;
    std::vector<CatalogueTemplate> templates() const;
    // The templates whose lower-cased name or description contains any of
    // the (already lower-cased) words; all of them for no words.
    std::vector<CatalogueTemplate> templatesMatching(const FilterWords& words) const;
};

struct TemplateCatalogue {
    TarveloLib::JSONObject jsonDict;

    // The catalogue of a JSON text; empty for text that is no JSON object.
    static TemplateCatalogue fromText(const std::string& text);
    std::vector<CatalogueSection> sections() const;
};

} // namespace Tarvelo

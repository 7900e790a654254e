// The project templates the welcome panel offers, as the shell sees them:
// sections of tiles, each with what its tile shows and the template's whole
// JSON object, which the new project dialog is handed. The area that reads
// the catalogue (the project editor) implements it and the application hands
// it to the welcome panel, so that the shell knows nothing of the areas
// above it.
//
//   for (const TemplateSection& section : catalogue.sectionsMatching(makeFilter("web")))
//       for (const TemplateTile& tile : section.tiles) ...
//
// Thread safety: const functions may be called from any thread.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <string>
#include <vector>

namespace Tarvelo {

struct TemplateTile {
    std::string name;
    std::string icon;
    std::string description;
    // The template as the catalogue holds it.
    TarveloLib::JSONObject jsonDict;
};

struct TemplateSection {
    std::string title;
    std::vector<TemplateTile> tiles;
};

class TemplateCatalogue {
public:
    virtual ~TemplateCatalogue() = default;

    // Every section of the catalogue, in its order, with the templates whose
    // lower-cased name or description contains one of the (lower-cased)
    // words; every template when there are no words. A section with no
    // such template is there, empty.
    virtual std::vector<TemplateSection> sectionsMatching(const std::vector<std::string>& words) const = 0;
};

} // namespace Tarvelo

/*
 * Turns the stored ProjectTemplateData into the welcome panel's sections and tiles, rebuilt on
 * every query.
 */
#include "projecteditor/ProjectTemplateCatalogue.h"

#include "TarveloLib/JSONValue.h"

#include <utility>

namespace Tarvelo {

std::shared_ptr<const ProjectTemplateCatalogue> ProjectTemplateCatalogue::withText(const std::string& text) {
    return std::make_shared<const ProjectTemplateCatalogue>(ProjectTemplateData::initWithText(text));
}

// Every section is kept even when none of its templates match, so a search can show titled
// sections without tiles. A section without a string "name" keeps the default title.
std::vector<TemplateSection> ProjectTemplateCatalogue::sectionsMatching(const std::vector<std::string>& words) const {
    std::vector<TemplateSection> sections;
    for (const ProjectTemplateSection& section : data_.sections()) {
        TemplateSection shown;
        if (const TarveloLib::JSONValue* name = section.jsonDict.find("name"); name && name->asString())
            shown.title = *name->asString();
        for (ProjectTemplate& entry : section.templatesMatching(words))
            shown.tiles.push_back(
                TemplateTile{entry.name(), entry.icon(), entry.templateDescription(), std::move(entry.jsonDict)});
        sections.push_back(std::move(shown));
    }
    return sections;
}

} // namespace Tarvelo

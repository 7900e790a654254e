// The project template catalogue as the welcome panel's tiles (see
// shell/TemplateCatalogue.h): the sections and templates of a
// ProjectTemplateData, a section's title being its "name".
//
//   auto catalogue = ProjectTemplateCatalogue::withText(text);
//   welcome = new WelcomeViewController(parent, stack, catalogue);
//
// Thread safety: immutable once made; any thread.
#pragma once

#include "projecteditor/ProjectTemplate.h"
#include "shell/TemplateCatalogue.h"

#include <memory>
#include <string>
#include <vector>

namespace Tarvelo {

class ProjectTemplateCatalogue final : public TemplateCatalogue {
public:
    explicit ProjectTemplateCatalogue(ProjectTemplateData data) : data_(std::move(data)) {}

    // The catalogue in a text; one without sections when the text holds no
    // JSON object (ProjectTemplateData::initWithText).
    static std::shared_ptr<const ProjectTemplateCatalogue> withText(const std::string& text);

    const ProjectTemplateData& data() const { return data_; }

    std::vector<TemplateSection> sectionsMatching(const std::vector<std::string>& words) const override;

private:
    ProjectTemplateData data_;
};

} // namespace Tarvelo

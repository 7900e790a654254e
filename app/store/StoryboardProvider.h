// Something whose editor window or pane is made from a named form: the name
// is the key under which the user interface registers the factory that builds
// it.
#pragma once

#include <string>

namespace Tarvelo {

class StoryboardProvider {
public:
    virtual ~StoryboardProvider() = default;
    virtual std::string storyboardName() const = 0;
};

} // namespace Tarvelo

// Every whole template the CloudFormation tests write is registered here
// under a name, as a function that builds it. The tests that look at a
// template build it through its registration; one test writes all of them
// to files and checks them with a single cfn-lint call (about 3 s a call),
// failing on any error-level finding.
#pragma once

#include "cloudformation/CloudFormationTemplate.h"

#include <functional>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormationTests {

class LintedTemplate {
public:
    using Builder = std::function<CloudFormationTemplate()>;

    // Registers the template; make these as static objects.
    LintedTemplate(std::string name, Builder build);
    LintedTemplate(const LintedTemplate&) = delete;
    LintedTemplate& operator=(const LintedTemplate&) = delete;

    const std::string& name() const { return name_; }
    CloudFormationTemplate build() const { return build_(); }

private:
    std::string name_;
    Builder build_;
};

// Every registered template, in registration order.
const std::vector<const LintedTemplate*>& lintedTemplates();

struct LintRun {
    std::string unavailable;  // why cfn-lint could not run; "" when it ran
    int status = -1;          // its exit status
    std::string output;       // standard output and error
};

// Runs `cfn-lint -f parseable --non-zero-exit-code error -- files...` once.
LintRun runCfnLint(const std::vector<std::string>& files);

} // namespace Tarvelo::CloudFormationTests

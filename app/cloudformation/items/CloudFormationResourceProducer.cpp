/*
 * Helpers shared by producers: they extract a reference's name, reject names that cannot be used
 * or are already used, and grow colon-separated list entries.
 */
#include "cloudformation/items/CloudFormationResourceProducer.h"

#include "aws/AWSClient.h"

#include <algorithm>

namespace Tarvelo {

std::optional<std::string> referencedName(const CloudFormationTerminal& value) {
    if (const auto* reference = std::get_if<CloudFormationTerminal::Reference>(&value.value()))
        return reference->name;
    return std::nullopt;
}

void checkProducedName(const std::string& name, const CloudFormationEnvironment& environment,
                       const std::vector<CloudFormationTemplate::Output>& outputs) {
    // No other names are passed, so this checks only the name's form; clashes are found below from
    // what earlier producers added.
    if (std::string problem = resourceNameProblem(name, {}); !problem.empty())
        throw AWS::DeploymentError("The resource \"" + name + "\" cannot be deployed: " + problem);
    const std::string outputName = "ResourceId" + name;
    const bool outputTaken = std::any_of(outputs.begin(), outputs.end(), [&](const auto& output) {
        // Compared upper-cased, so ResourceIdorders and ResourceIdOrders count as the same output.
        return upperCasedName(output.name()) == upperCasedName(outputName);
    });
    // An existing QVCF_<NAME>_ID entry, such as the database producer writes, also marks the name
    // as used.
    if (outputTaken || environment.count("QVCF_" + upperCasedName(name) + "_ID") > 0)
        throw AWS::DeploymentError("Two resources of the deployment are named \"" + name +
                                   "\" (apart from case); give each a name of its own.");
}

void appendToListEntry(CloudFormationEnvironment& environment, const std::string& key, const std::string& name) {
    auto found = environment.find(key);
    const auto* text = found == environment.end() ? nullptr
                                                  : std::get_if<CloudFormationTerminal::String>(&found->second.value());
    // With the key absent or a non-text entry the result is "ORDERS"; an existing text "ORDERS"
    // becomes "ORDERS:USERS".
    CloudFormationTerminal entry = text ? CloudFormationTerminal::string(text->text + ":" + name)
                                        : CloudFormationTerminal::string(name);
    environment.insert_or_assign(key, std::move(entry));
}

} // namespace Tarvelo

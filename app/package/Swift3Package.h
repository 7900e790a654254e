// A package read from a tools-3 manifest: it keeps the JSON dictionary that
// the evaluated manifest printed (its dump) and answers from it.
#pragma once

#include "package/SwiftPackage.h"

namespace Tarvelo {

class Swift3Package : public SwiftPackage {
public:
    Swift3Package(std::string folderPath, ToolChainVersion toolChain, TarveloLib::JSONObject dump)
        : folderPath_(std::move(folderPath)), toolChain_(toolChain), dump_(std::move(dump)) {}

    std::unique_ptr<SwiftPackage> clone() const override { return std::make_unique<Swift3Package>(*this); }

    const std::string& folderPath() const override { return folderPath_; }
    ToolChainVersion toolChain() const override { return toolChain_; }

    // The dump's "dependencies" entries through SPMDependency::initWithDictionary;
    // empty when the key is missing or not a list of dictionaries.
    std::vector<SPMDependency> spmDependencies() const override;
    // Replaces the dump's "dependencies" with the entries' dump dictionaries.
    void setSpmDependencies(const std::vector<SPMDependency>& dependencies) override;

    // The dump's "name" text, else "".
    std::string name() const override;
    void setName(const std::string& name) override;

    // The dump's "providers" entries that give a provider.
    std::vector<PackageProvider> providers() const override;

    // "targets" and "exclude" when the dump holds a non-empty list under them.
    std::vector<std::string> unreproducibleParts() const override;
    std::string manifestTextAt(std::time_t date) const override;

    const TarveloLib::JSONObject& dump() const { return dump_; }
    void setDump(TarveloLib::JSONObject dump) { dump_ = std::move(dump); }

private:
    std::string folderPath_;
    ToolChainVersion toolChain_;
    TarveloLib::JSONObject dump_;
};

} // namespace Tarvelo

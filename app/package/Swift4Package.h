// A package read from a tools-4 manifest: the evaluated manifest's JSON dump
// decoded into typed records (see Swift4PackageDecoder.h for the keys).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "package/SwiftPackage.h"

namespace Tarvelo {

class Swift4Package : public SwiftPackage {
public:
    struct Dependency {
        struct Requirement {
            enum class Kind { range, exact, branch };

            Kind kind = Kind::range;
            std::string lowerBound;  // range
            std::string upperBound;  // range
            std::string identifier;  // exact: the version or revision; branch: the branch name

            static Requirement range(std::string lower, std::string upper);
            static Requirement exact(std::string identifier);
            static Requirement branch(std::string name);

            // "1.0.0"..<"2.0.0", .exact("1.2.3"), .branch("master"); every
            // text as an escaped string literal.
            std::string manifestText() const;

            bool operator==(const Requirement& other) const;
        };

        std::string url;
        Requirement requirement;

        // .package(url: "<url>", <requirement>)
        std::string manifestText() const;

        // The tools-4 dependency of an editor entry. Without a version: the
        // range "0.0.0"..<"1.0.0". Equal bound texts: exact when the text is
        // a 40-digit hexadecimal revision or a semantic version ("1.2.3",
        // "3.0.0-beta.1"), otherwise a branch of that name. Other bounds: a
        // range, whose upper M.max.max (of the lower's major M) becomes
        // (M+1).0.0.
        static Dependency fromSPMDependency(const SPMDependency& dependency);

        bool operator==(const Dependency& other) const { return url == other.url && requirement == other.requirement; }
    };

    struct Target {
        struct Dependency {
            enum class Kind { byName, target, product };

            Kind kind = Kind::byName;
            std::string name;
            std::optional<std::string> package;  // product only

            // "Name", .target(name: "Name"), .product(name: "Name"); a
            // product's package is not written (such a package is not
            // writable).
            std::string manifestText() const;

            bool operator==(const Dependency& other) const {
                return kind == other.kind && name == other.name && package == other.package;
            }
        };

        std::string name;
        std::vector<Dependency> dependencies;
        std::optional<std::string> path;
        std::optional<std::string> publicHeadersPath;
        std::optional<std::string> sources;
        std::optional<bool> isTest;
        std::optional<std::string> type;
        // The target's "exclude" list; kept only to know that the manifest
        // uses one, which the writer cannot reproduce.
        std::vector<std::string> exclude;

        // "type" "test": true; "regular": false; otherwise isTest (false
        // when absent).
        bool isTestTarget() const;

        // .target(name: "App", dependencies: [...]) or .testTarget(...).
        std::string manifestText() const;
    };

    struct Product {
        std::string name;
        std::string productType;  // "product_type" of the dump
        std::vector<std::string> targets;
        std::optional<std::string> type;  // "static", "dynamic", absent

        // .executable(name: "X", targets: [...]), .library(name: "X",
        // targets: [...]) or .library(name: "X", type: .dynamic, targets: [...]).
        std::string manifestText() const;
    };

    Swift4Package() = default;

    std::unique_ptr<SwiftPackage> clone() const override { return std::make_unique<Swift4Package>(*this); }

    const std::string& folderPath() const override { return folderPath_; }
    void setFolderPath(std::string path) { folderPath_ = std::move(path); }
    ToolChainVersion toolChain() const override { return toolChain_; }
    void setToolChain(ToolChainVersion toolChain) { toolChain_ = toolChain; }

    std::string name() const override { return name_; }
    void setName(const std::string& name) override { name_ = name; }

    std::vector<SPMDependency> spmDependencies() const override;
    void setSpmDependencies(const std::vector<SPMDependency>& dependencies) override;

    // The providers field, or an empty list when it is absent.
    std::vector<PackageProvider> providers() const override;

    std::vector<std::string> unreproducibleParts() const override;
    std::string manifestTextAt(std::time_t date) const override;

    // The text written after "// swift-tools-version:" for this package:
    // that of its toolchain, never below "4.0".
    std::string toolsVersionText() const;

    const std::vector<Dependency>& dependencies() const { return dependencies_; }
    void setDependencies(std::vector<Dependency> dependencies) { dependencies_ = std::move(dependencies); }
    const std::vector<Target>& targets() const { return targets_; }
    void setTargets(std::vector<Target> targets) { targets_ = std::move(targets); }
    const std::vector<Product>& products() const { return products_; }
    void setProducts(std::vector<Product> products) { products_ = std::move(products); }
    const std::optional<std::string>& cLanguageStandard() const { return cLanguageStandard_; }
    void setCLanguageStandard(std::optional<std::string> value) { cLanguageStandard_ = std::move(value); }
    const std::optional<std::string>& cxxLanguageStandard() const { return cxxLanguageStandard_; }
    void setCxxLanguageStandard(std::optional<std::string> value) { cxxLanguageStandard_ = std::move(value); }
    const std::optional<std::string>& pkgConfig() const { return pkgConfig_; }
    void setPkgConfig(std::optional<std::string> value) { pkgConfig_ = std::move(value); }
    const std::optional<std::vector<PackageProvider>>& providersField() const { return providers_; }
    void setProviders(std::optional<std::vector<PackageProvider>> value) { providers_ = std::move(value); }
    // Whether the manifest sets swiftLanguageVersions (not reproduced).
    bool setsSwiftLanguageVersions() const { return setsSwiftLanguageVersions_; }
    void setSetsSwiftLanguageVersions(bool value) { setsSwiftLanguageVersions_ = value; }

private:
    std::string folderPath_;
    ToolChainVersion toolChain_ = ToolChainVersion::swift40;
    std::string name_;
    std::vector<Dependency> dependencies_;
    std::vector<Target> targets_;
    std::vector<Product> products_;
    std::optional<std::string> cLanguageStandard_;
    std::optional<std::string> cxxLanguageStandard_;
    std::optional<std::string> pkgConfig_;
    std::optional<std::vector<PackageProvider>> providers_;
    bool setsSwiftLanguageVersions_ = false;
};

// The tools-version text of a toolchain: "3.0", "3.1", "4.0", "4.0", "4.1",
// "4.2".
std::string toolsVersionText(ToolChainVersion toolChain);

} // namespace Tarvelo

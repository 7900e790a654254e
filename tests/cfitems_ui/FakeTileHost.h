// A stand-in for the CloudFormation editor's data source: plain lists the
// tests fill and read, a dirty mark, and a count of replacements.
#pragma once

#include "cloudformation/ui/CloudFormationTileHost.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace CloudFormationTileTest {

// Implements the tile host over public members that tests set and read directly. The QObject base
// is what lets hostObject() answer the host itself.
class FakeTileHost : public QObject, public Tarvelo::CloudFormationTileHost {
    Q_OBJECT
public:
    // The region used in the console links and notes that the tile tests expect.
    std::string regionName = "us-west-2";
    std::vector<Tarvelo::AWS::EC2Instance> instanceList;
    std::vector<Tarvelo::AWS::EC2Instance> swiftletList;
    Tarvelo::CloudFormationResourceItems resourceList;
    std::vector<Tarvelo::AWS::EC2ElasticIP> eips;
    std::optional<std::string> myIP;
    std::vector<Tarvelo::CertificateChoice> certificates;
    // The lists the tests fill count as read unless a test says otherwise.
    Tarvelo::TileListing eipsState{Tarvelo::TileListing::State::listed, ""};
    Tarvelo::TileListing certificatesState{Tarvelo::TileListing::State::listed, ""};
    // Set only by markDirty(); tests clear it themselves before checking an edit.
    bool dirty = false;
    // Counts calls to replaceInstance and replaceResource together.
    int replacements = 0;

    QObject* hostObject() override { return this; }
    std::string region() const override { return regionName; }
    const std::vector<Tarvelo::AWS::EC2Instance>& instances() const override { return instanceList; }
    const std::vector<Tarvelo::AWS::EC2Instance>& swiftlets() const override { return swiftletList; }
    const Tarvelo::CloudFormationResourceItems& resources() const override { return resourceList; }
    const std::vector<Tarvelo::AWS::EC2ElasticIP>& cachedEIPs() const override { return eips; }
    std::optional<std::string> cachedMyIP() const override { return myIP; }
    const std::vector<Tarvelo::CertificateChoice>& cachedACMCerts() const override { return certificates; }
    Tarvelo::TileListing eipsListing() const override { return eipsState; }
    Tarvelo::TileListing certificatesListing() const override { return certificatesState; }
    void markDirty() override { dirty = true; }
    void replaceInstance(int section, size_t index, Tarvelo::AWS::EC2Instance instance) override {
        ++replacements;
        (section == 0 ? instanceList : swiftletList).at(index) = std::move(instance);
    }
    void replaceResource(size_t index, std::unique_ptr<Tarvelo::CloudFormationResourceItem> item) override {
        ++replacements;
        // at() throws std::out_of_range for an index past the end; the count has already gone up.
        resourceList.at(index) = std::move(item);
    }
};

} // namespace CloudFormationTileTest

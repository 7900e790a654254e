#pragma once
// The object model of an Xcode project file: one class per kind of object,
// each wrapping the object's dictionary and offering typed properties that
// are read from it on first use and cached. The model never writes to a
// dictionary: changes that must reach the file are made in `dict()` of the
// object registered in the owner table.
//
// Properties a file may lack are optional: a required property without a
// value is an empty std::optional (or a null reference), never a made-up
// value; callers decide what to do about it.
//
// Ownership: the owner table (`AllObjects`) owns the registered objects;
// cached reference properties share ownership of what they hold. An object
// refers to its owner table by a plain pointer and must not outlive it (the
// objects of an opened file are made in the file's arena, which goes with
// the file).
// Everything here is single-threaded.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/PlistValue.h"
#include "model/SourceTree.h"

namespace pbxtool {

class AllObjects;

// Every class of the model, for "is of class X or a subclass of it" tests.
enum class PBXClass {
    PBXObject,
    PBXContainer,
    PBXProject,
    PBXContainerItem,
    PBXContainerItemProxy,
    PBXProjectItem,
    PBXBuildFile,
    PBXBuildPhase,
    PBXCopyFilesBuildPhase,
    PBXFrameworksBuildPhase,
    PBXHeadersBuildPhase,
    PBXResourcesBuildPhase,
    PBXShellScriptBuildPhase,
    PBXSourcesBuildPhase,
    PBXBuildStyle,
    XCBuildConfiguration,
    PBXTarget,
    PBXAggregateTarget,
    PBXNativeTarget,
    PBXTargetDependency,
    XCConfigurationList,
    PBXReference,
    PBXFileReference,
    PBXReferenceProxy,
    PBXGroup,
    PBXVariantGroup,
    XCVersionGroup,
};

// The direct base of a class (PBXObject is its own base).
PBXClass baseClassOf(PBXClass cls);
// True when `cls` is `ancestor` or derives from it.
bool isSubclassOf(PBXClass cls, PBXClass ancestor);
const char* className(PBXClass cls);

// A property read once and then kept.
template <typename T>
class Cached {
public:
    template <typename Compute>
    const T& get(Compute compute) {
        if (!value_) value_.emplace(compute());
        return *value_;
    }
    void set(T value) { value_ = std::move(value); }
    bool isRead() const { return value_.has_value(); }
    const T* peek() const { return value_ ? &*value_ : nullptr; }
    void reset() { value_.reset(); }

private:
    std::optional<T> value_;
};

class PBXObject {
public:
    static constexpr PBXClass kClass = PBXClass::PBXObject;

    PBXObject(std::string id, Dict dict, AllObjects* allObjects)
        : id_(std::move(id)), dict_(std::move(dict)), allObjects_(allObjects) {}
    virtual ~PBXObject() = default;
    PBXObject(const PBXObject&) = delete;
    PBXObject& operator=(const PBXObject&) = delete;

    virtual PBXClass classId() const { return kClass; }
    bool isKindOf(PBXClass cls) const { return isSubclassOf(classId(), cls); }

    const std::string& id() const { return id_; }
    const Dict& dict() const { return dict_; }
    Dict& dict() { return dict_; }
    void setDict(Dict d) { dict_ = std::move(d); }
    AllObjects* allObjects() const { return allObjects_; }
    // True while the owner table holds this very object under its id.
    bool isRegistered() const { return registered_; }

    // "isa"; required.
    const std::optional<std::string>& isa();
    void setIsa(std::optional<std::string> v) { isa_.set(std::move(v)); }
    // The same value without filling the cache: the cached value once read
    // or written, otherwise a view of the "isa" text of `dict()`.
    std::optional<std::string_view> isaView() const;

    // Typed lookups of one key of `dict()`.
    std::optional<std::string> string(std::string_view key) const;
    // "0" is false, "1" is true, anything else none.
    std::optional<bool> boolean(std::string_view key) const;
    // None unless the value is a list of texts only.
    std::optional<std::vector<std::string>> strings(std::string_view key) const;
    // None when the key is missing or holds no text; otherwise the owner
    // table's object for that id (which always exists).
    template <typename T>
    std::shared_ptr<T> optionalObject(std::string_view key) const;
    // Like optionalObject; a null result is "no value" of a required reference.
    template <typename T>
    std::shared_ptr<T> object(std::string_view key) const;
    // Empty unless the value is a list of texts; otherwise one object per id.
    template <typename T>
    std::vector<std::shared_ptr<T>> objects(std::string_view key) const;

    // Drops every cached property (the owner table calls this when it goes,
    // so that objects referring to each other are freed).
    virtual void releaseCaches() { isa_.reset(); }

private:
    friend class AllObjects;
    std::string id_;
    Dict dict_;
    AllObjects* allObjects_;
    bool registered_ = false;
    Cached<std::optional<std::string>> isa_;
};

#define PBXTOOL_CLASS_HEADER(Name)                         \
public:                                                    \
    static constexpr PBXClass kClass = PBXClass::Name;    \
    using Base::Base;                                      \
    PBXClass classId() const override { return kClass; }

class PBXContainer : public PBXObject {
    using Base = PBXObject;
    PBXTOOL_CLASS_HEADER(PBXContainer)
};

class PBXGroup;
class PBXNativeTarget;
class XCConfigurationList;
class PBXReference;
class PBXBuildFile;
class PBXBuildPhase;
class PBXContainerItemProxy;
class PBXFileReference;

class PBXProject : public PBXContainer {
    using Base = PBXContainer;
    PBXTOOL_CLASS_HEADER(PBXProject)

    const std::optional<std::string>& developmentRegion();
    void setDevelopmentRegion(std::optional<std::string> v) { developmentRegion_.set(std::move(v)); }
    const std::optional<bool>& hasScannedForEncodings();
    void setHasScannedForEncodings(std::optional<bool> v) { hasScannedForEncodings_.set(v); }
    const std::optional<std::vector<std::string>>& knownRegions();
    void setKnownRegions(std::optional<std::vector<std::string>> v) { knownRegions_.set(std::move(v)); }
    const std::vector<std::shared_ptr<PBXNativeTarget>>& targets();
    void setTargets(std::vector<std::shared_ptr<PBXNativeTarget>> v) { targets_.set(std::move(v)); }
    std::shared_ptr<PBXGroup> mainGroup();
    void setMainGroup(std::shared_ptr<PBXGroup> v) { mainGroup_.set(std::move(v)); }
    std::shared_ptr<XCConfigurationList> buildConfigurationList();
    void setBuildConfigurationList(std::shared_ptr<XCConfigurationList> v) { buildConfigurationList_.set(std::move(v)); }

    void releaseCaches() override;

private:
    Cached<std::optional<std::string>> developmentRegion_;
    Cached<std::optional<bool>> hasScannedForEncodings_;
    Cached<std::optional<std::vector<std::string>>> knownRegions_;
    Cached<std::vector<std::shared_ptr<PBXNativeTarget>>> targets_;
    Cached<std::shared_ptr<PBXGroup>> mainGroup_;
    Cached<std::shared_ptr<XCConfigurationList>> buildConfigurationList_;
};

class PBXContainerItem : public PBXObject {
    using Base = PBXObject;
    PBXTOOL_CLASS_HEADER(PBXContainerItem)
};

class PBXContainerItemProxy : public PBXContainerItem {
    using Base = PBXContainerItem;
    PBXTOOL_CLASS_HEADER(PBXContainerItemProxy)
};

class PBXProjectItem : public PBXContainerItem {
    using Base = PBXContainerItem;
    PBXTOOL_CLASS_HEADER(PBXProjectItem)
};

class PBXBuildFile : public PBXProjectItem {
    using Base = PBXProjectItem;
    PBXTOOL_CLASS_HEADER(PBXBuildFile)

    // None when "fileRef" is missing or holds no text.
    std::shared_ptr<PBXReference> fileRef();
    void setFileRef(std::shared_ptr<PBXReference> v) { fileRef_.set(std::move(v)); }
    void releaseCaches() override;

private:
    Cached<std::shared_ptr<PBXReference>> fileRef_;
};

class PBXBuildPhase : public PBXProjectItem {
    using Base = PBXProjectItem;
    PBXTOOL_CLASS_HEADER(PBXBuildPhase)

    const std::vector<std::shared_ptr<PBXBuildFile>>& files();
    void setFiles(std::vector<std::shared_ptr<PBXBuildFile>> v) { files_.set(std::move(v)); }
    void releaseCaches() override;

private:
    Cached<std::vector<std::shared_ptr<PBXBuildFile>>> files_;
};

class PBXCopyFilesBuildPhase : public PBXBuildPhase {
    using Base = PBXBuildPhase;
    PBXTOOL_CLASS_HEADER(PBXCopyFilesBuildPhase)

    const std::optional<std::string>& name();
    void setName(std::optional<std::string> v) { name_.set(std::move(v)); }

private:
    Cached<std::optional<std::string>> name_;
};

class PBXFrameworksBuildPhase : public PBXBuildPhase {
    using Base = PBXBuildPhase;
    PBXTOOL_CLASS_HEADER(PBXFrameworksBuildPhase)
};

class PBXHeadersBuildPhase : public PBXBuildPhase {
    using Base = PBXBuildPhase;
    PBXTOOL_CLASS_HEADER(PBXHeadersBuildPhase)
};

class PBXResourcesBuildPhase : public PBXBuildPhase {
    using Base = PBXBuildPhase;
    PBXTOOL_CLASS_HEADER(PBXResourcesBuildPhase)
};

class PBXShellScriptBuildPhase : public PBXBuildPhase {
    using Base = PBXBuildPhase;
    PBXTOOL_CLASS_HEADER(PBXShellScriptBuildPhase)

    const std::optional<std::string>& name();
    void setName(std::optional<std::string> v) { name_.set(std::move(v)); }
    // Required.
    const std::optional<std::string>& shellScript();
    void setShellScript(std::optional<std::string> v) { shellScript_.set(std::move(v)); }

private:
    Cached<std::optional<std::string>> name_;
    Cached<std::optional<std::string>> shellScript_;
};

class PBXSourcesBuildPhase : public PBXBuildPhase {
    using Base = PBXBuildPhase;
    PBXTOOL_CLASS_HEADER(PBXSourcesBuildPhase)
};

class PBXBuildStyle : public PBXProjectItem {
    using Base = PBXProjectItem;
    PBXTOOL_CLASS_HEADER(PBXBuildStyle)
};

class XCBuildConfiguration : public PBXBuildStyle {
    using Base = PBXBuildStyle;
    PBXTOOL_CLASS_HEADER(XCBuildConfiguration)

    // Required.
    const std::optional<std::string>& name();
    void setName(std::optional<std::string> v) { name_.set(std::move(v)); }

private:
    Cached<std::optional<std::string>> name_;
};

class PBXTarget : public PBXProjectItem {
    using Base = PBXProjectItem;
    PBXTOOL_CLASS_HEADER(PBXTarget)

    // Required (null: no value).
    std::shared_ptr<XCConfigurationList> buildConfigurationList();
    void setBuildConfigurationList(std::shared_ptr<XCConfigurationList> v) { buildConfigurationList_.set(std::move(v)); }
    // Required.
    const std::optional<std::string>& name();
    void setName(std::optional<std::string> v) { name_.set(std::move(v)); }
    const std::optional<std::string>& productName();
    void setProductName(std::optional<std::string> v) { productName_.set(std::move(v)); }
    const std::optional<std::string>& productType();
    void setProductType(std::optional<std::string> v) { productType_.set(std::move(v)); }
    const std::vector<std::shared_ptr<PBXBuildPhase>>& buildPhases();
    void setBuildPhases(std::vector<std::shared_ptr<PBXBuildPhase>> v) { buildPhases_.set(std::move(v)); }

    void releaseCaches() override;

private:
    Cached<std::shared_ptr<XCConfigurationList>> buildConfigurationList_;
    Cached<std::optional<std::string>> name_;
    Cached<std::optional<std::string>> productName_;
    Cached<std::optional<std::string>> productType_;
    Cached<std::vector<std::shared_ptr<PBXBuildPhase>>> buildPhases_;
};

class PBXAggregateTarget : public PBXTarget {
    using Base = PBXTarget;
    PBXTOOL_CLASS_HEADER(PBXAggregateTarget)
};

class PBXNativeTarget : public PBXTarget {
    using Base = PBXTarget;
    PBXTOOL_CLASS_HEADER(PBXNativeTarget)
};

class PBXTargetDependency : public PBXProjectItem {
    using Base = PBXProjectItem;
    PBXTOOL_CLASS_HEADER(PBXTargetDependency)
};

class XCConfigurationList : public PBXProjectItem {
    using Base = PBXProjectItem;
    PBXTOOL_CLASS_HEADER(XCConfigurationList)
};

class PBXReference : public PBXContainerItem {
    using Base = PBXContainerItem;
    PBXTOOL_CLASS_HEADER(PBXReference)

    const std::optional<std::string>& name();
    void setName(std::optional<std::string> v) { name_.set(std::move(v)); }
    const std::optional<std::string>& path();
    void setPath(std::optional<std::string> v) { path_.set(std::move(v)); }
    // Required: none for a missing or unknown "sourceTree" text.
    const std::optional<SourceTree>& sourceTree();
    void setSourceTree(std::optional<SourceTree> v) { sourceTree_.set(v); }

private:
    Cached<std::optional<std::string>> name_;
    Cached<std::optional<std::string>> path_;
    Cached<std::optional<SourceTree>> sourceTree_;
};

class PBXFileReference : public PBXReference {
    using Base = PBXReference;
    PBXTOOL_CLASS_HEADER(PBXFileReference)

    // The owner table's full path for this reference; required (none when
    // the reader did not reach it from the main group).
    const std::optional<Path>& fullPath();
    void setFullPath(std::optional<Path> v) { fullPath_.set(std::move(v)); }

private:
    Cached<std::optional<Path>> fullPath_;
};

class PBXReferenceProxy : public PBXReference {
    using Base = PBXReference;
    PBXTOOL_CLASS_HEADER(PBXReferenceProxy)

    // Required (null: no value).
    std::shared_ptr<PBXContainerItemProxy> remoteRef();
    void setRemoteRef(std::shared_ptr<PBXContainerItemProxy> v) { remoteRef_.set(std::move(v)); }
    void releaseCaches() override;

private:
    Cached<std::shared_ptr<PBXContainerItemProxy>> remoteRef_;
};

class PBXGroup : public PBXReference {
    using Base = PBXReference;
    PBXTOOL_CLASS_HEADER(PBXGroup)

    const std::vector<std::shared_ptr<PBXReference>>& children();
    void setChildren(std::vector<std::shared_ptr<PBXReference>> v) { children_.set(std::move(v)); }
    // The children that are groups (variant groups too), in order.
    const std::vector<std::shared_ptr<PBXGroup>>& subGroups();
    void setSubGroups(std::vector<std::shared_ptr<PBXGroup>> v) { subGroups_.set(std::move(v)); }
    // The children that are file references, in order.
    const std::vector<std::shared_ptr<PBXFileReference>>& fileRefs();
    void setFileRefs(std::vector<std::shared_ptr<PBXFileReference>> v) { fileRefs_.set(std::move(v)); }

    void releaseCaches() override;

private:
    Cached<std::vector<std::shared_ptr<PBXReference>>> children_;
    Cached<std::vector<std::shared_ptr<PBXGroup>>> subGroups_;
    Cached<std::vector<std::shared_ptr<PBXFileReference>>> fileRefs_;
};

class PBXVariantGroup : public PBXGroup {
    using Base = PBXGroup;
    PBXTOOL_CLASS_HEADER(PBXVariantGroup)
};

class XCVersionGroup : public PBXReference {
    using Base = PBXReference;
    PBXTOOL_CLASS_HEADER(XCVersionGroup)
};

#undef PBXTOOL_CLASS_HEADER

// The object as a T when it is of class T or a subclass of it, else null.
template <typename T>
std::shared_ptr<T> objectAs(const std::shared_ptr<PBXObject>& object) {
    if (object && object->isKindOf(T::kClass)) return std::static_pointer_cast<T>(object);
    return nullptr;
}

// Creates an object of class T; registers nothing.
template <typename T>
std::shared_ptr<T> makeObject(std::string id, Dict dict, AllObjects* allObjects) {
    return std::make_shared<T>(std::move(id), std::move(dict), allObjects);
}

}  // namespace pbxtool

#include "model/AllObjects.h"

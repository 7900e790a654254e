/*
 * Maps entity kinds to their names and back, answers whether one kind is another's subkind, and
 * turns object IDs into URI text and parses that text back. Both name lookups index kNames by the
 * enum value, so the table's order must follow EntityKind. willChange reports a change to the
 * owning context only for an object that isLive says is live.
 */
#include "store/ManagedObject.h"

#include "store/ManagedObjectContext.h"

#include <charconv>

namespace Tarvelo {

namespace {

// The slot for each kind is its enum value as an index.
constexpr const char* kNames[entityKindCount] = {
    "ModelItem", "GroupItem",      "RootItem",  "SectionItem", "LeafItem",
    "ProjectItem", "DeploymentItem", "TaskGroup", "TaskItem",
};

constexpr std::string_view kURIPrefix = "x-store://Model/";

} // namespace

const char* entityName(EntityKind kind) noexcept {
    auto index = static_cast<std::size_t>(kind);
    // A kind outside the table gives the empty string, never a read past its end.
    return index < static_cast<std::size_t>(entityKindCount) ? kNames[index] : "";
}

std::optional<EntityKind> entityKindNamed(std::string_view name) noexcept {
    for (int i = 0; i < entityKindCount; ++i) {
        if (name == kNames[i])
            return static_cast<EntityKind>(i);
    }
    return std::nullopt;
}

bool entityIsKindOf(EntityKind kind, EntityKind base) noexcept {
    if (kind == base)
        return true;
    // The hierarchy is fixed here: ModelItem covers both groups and leaves, GroupItem covers
    // RootItem and SectionItem, LeafItem covers ProjectItem and DeploymentItem, and the task kinds
    // have no subkinds.
    switch (base) {
    case EntityKind::ModelItem:
        return kind == EntityKind::GroupItem || kind == EntityKind::RootItem || kind == EntityKind::SectionItem ||
               kind == EntityKind::LeafItem || kind == EntityKind::ProjectItem || kind == EntityKind::DeploymentItem;
    case EntityKind::GroupItem:
        return kind == EntityKind::RootItem || kind == EntityKind::SectionItem;
    case EntityKind::LeafItem:
        return kind == EntityKind::ProjectItem || kind == EntityKind::DeploymentItem;
    default:
        return false;
    }
}

std::string ManagedObjectID::uriRepresentation() const {
    std::string text(kURIPrefix);
    text += Tarvelo::entityName(entity_);
    text += '/';
    text += std::to_string(key_);
    return text;
}

std::optional<ManagedObjectID> ManagedObjectID::fromURIRepresentation(std::string_view text) {
    if (text.substr(0, kURIPrefix.size()) != kURIPrefix)
        return std::nullopt;
    text.remove_prefix(kURIPrefix.size());
    auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto kind = entityKindNamed(text.substr(0, slash));
    std::string_view digits = text.substr(slash + 1);
    // Requiring a first digit from 1 to 9 rejects "0", a sign and leading zeros, so only positive
    // keys written the way uriRepresentation writes them are accepted.
    if (!kind || digits.empty() || digits.front() < '1' || digits.front() > '9')
        return std::nullopt;
    std::int64_t key = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    // Trailing non-digits, or a value too large for int64, give no ID.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return ManagedObjectID(*kind, key);
}

ManagedObject::~ManagedObject() = default;

void ManagedObject::willChange() {
    if (isLive())
        context_->noteUpdated(this);
}

} // namespace Tarvelo

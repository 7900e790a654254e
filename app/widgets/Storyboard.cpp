/*
 * Keeps the name-to-factory table behind Storyboard. Scene entries are stored under "name/scene"
 * in the same sorted map as plain names. Instantiation looks a key up and calls its factory with
 * the parent.
 */
#include "widgets/Storyboard.h"


#include <algorithm>
#include <map>

namespace Tarvelo {

namespace {

const char kSceneSeparator = '/';

std::map<std::string, Storyboard::Factory>& factories() {
    // Built on first use, so registrations made while other files are still being initialised find
    // it in place.
    static std::map<std::string, Storyboard::Factory> map;
    return map;
}

std::string sceneKey(const std::string& name, const std::string& scene) {
    return name + kSceneSeparator + scene;
}

QWidget* make(const std::string& key, QWidget* parent) {
    auto found = factories().find(key);
    // A key registered with an empty factory answers nullptr, just like an unknown one.
    if (found == factories().end() || !found->second)
        return nullptr;
    return found->second(parent);
}

} // namespace

void Storyboard::registerFactory(const std::string& name, Factory factory) {
    factories()[name] = std::move(factory);
}

void Storyboard::registerScene(const std::string& name, const std::string& scene, Factory factory) {
    factories()[sceneKey(name, scene)] = std::move(factory);
}

bool Storyboard::registerDefault(const std::string& name, Factory factory) {
    // emplace inserts nothing when the key exists, so a name registered earlier keeps its factory
    // and this answers false.
    return factories().emplace(name, std::move(factory)).second;
}

void Storyboard::unregister(const std::string& name) {
    auto& map = factories();
    map.erase(name);
    std::string prefix = name + kSceneSeparator;
    // The map is sorted, so every scene key of the name follows lower_bound of "name/" in one run.
    // Unregistering "A" drops "A/x" but keeps "AB".
    for (auto it = map.lower_bound(prefix); it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = map.erase(it);
}

bool Storyboard::has(const std::string& name) {
    return factories().count(name) != 0;
}

bool Storyboard::hasScene(const std::string& name, const std::string& scene) {
    return factories().count(sceneKey(name, scene)) != 0;
}

std::vector<std::string> Storyboard::registeredNames() {
    std::vector<std::string> names;
    for (const auto& entry : factories())
        names.push_back(entry.first);
    return names;
}

QWidget* Storyboard::instantiateInitial(const std::string& name, QWidget* parent) {
    return make(name, parent);
}

QWidget* Storyboard::instantiateScene(const std::string& name, const std::string& scene, QWidget* parent) {
    return make(sceneKey(name, scene), parent);
}

} // namespace Tarvelo

// Windows and panes by name.
//
// Every window or pane that other code opens by a name ("ProjectEditor",
// "DeploymentEditor", "TaskFeedback", "DeploymentEditorAppEngine", ...) is
// built in code by a factory registered here under that name. A scene inside
// a named set (the "password.tips" scene of "DeploymentEditorUbuntu") is
// registered under the pair of names.
//
//     Storyboard::registerFactory("ProjectEditor", [](QWidget* parent) {
//         return new ProjectEditorWindowController(parent);
//     });
//     auto* editor = Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor");
//
// A factory makes a new widget each time it is called, with the given parent
// (nullptr for a top-level window, which the caller then owns). Registering
// a name again replaces the earlier factory, so an area can put its real
// window in place of a simpler one registered before it.
//
// Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace Tarvelo {

class Storyboard {
public:
    using Factory = std::function<QWidget*(QWidget* parent)>;

    // Registers (or replaces) the factory of a name's initial window or pane.
    static void registerFactory(const std::string& name, Factory factory);
    // Registers (or replaces) the factory of one scene of a name.
    static void registerScene(const std::string& name, const std::string& scene, Factory factory);
    // Registers the factory only when the name has none yet; answers whether
    // it did.
    static bool registerDefault(const std::string& name, Factory factory);
    // Forgets a name (with its scenes).
    static void unregister(const std::string& name);

    static bool has(const std::string& name);
    static bool hasScene(const std::string& name, const std::string& scene);
    // Every registered name (scenes as "<name>/<scene>"), sorted.
    static std::vector<std::string> registeredNames();

    // A new instance of the name's initial window or pane; nullptr when the
    // name is unknown.
    static QWidget* instantiateInitial(const std::string& name, QWidget* parent = nullptr);
    // A new instance of a scene; nullptr when unknown.
    static QWidget* instantiateScene(const std::string& name, const std::string& scene, QWidget* parent = nullptr);

    // The initial window or pane as the wanted class; nullptr when the name
    // is unknown or its factory made something else (which is then deleted).
    template <typename T>
    static T* instantiate(const std::string& name, QWidget* parent = nullptr) {
        QWidget* made = instantiateInitial(name, parent);
        T* wanted = qobject_cast<T*>(made);
        if (made && !wanted)
            delete made;
        return wanted;
    }
};

// Registers the windows of the shared views (the "ProjectEditor" and
// "DeploymentEditor" frames with the dirty handling) unless an area has
// registered its own under those names already. Safe to call more than once.
void registerSharedStoryboards();

} // namespace Tarvelo

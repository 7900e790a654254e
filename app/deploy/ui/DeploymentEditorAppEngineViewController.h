// The pane of an App Engine deployment ("DeploymentEditorAppEngine"): the
// user's Google Cloud project and an App Engine region of it that offers
// the flexible environment, kept in the deployment's "gcloudAppProjectId"
// and "gcloudAppRegion"; the creation of the project's App Engine
// application as a background task; the project's dashboard in the console.
//
// Both pop-ups are filled by loads on the global queue whose answers come
// back on the main queue: projects first, then the regions of the saved (or
// the first) project. Only the newest load fills a pop-up; an older answer
// arriving late is dropped. A failed query shows its message in the pane.
// A save needs a chosen project; a refused save says why in the pane.
// While the editor holds unsaved choices, a refresh (the window showing
// again) keeps them and asks gcloud nothing; Reload still lists anew.
// A list that lands after the user chose a project or a region (a Save or
// a Reload lists again) keeps that choice; when the list no longer holds
// it, the pane says so and the editor stays unsaved. What the pop-ups show
// is what a save stores: a stored project or region that the listing
// lacks stays shown, with a sentence saying so, until the user chooses
// another; a project or region the pane shows without the user's choice
// (the first listed, for a deployment that stores none, or the default
// region when gcloud lists none) counts as a choice to save, so the editor
// turns unsaved and Save stores it. While a project's regions are listed
// the region pop-up shows the stored region; a deployment without one
// refuses a save until a region is shown. A failed listing leaves a
// pop-up holding the user's choice as it was.
//
// Main thread only.
#pragma once

#include "deploy/ui/DeploymentEditorChildController.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <string>
#include <vector>

namespace Tarvelo {

class DeploymentEditorAppEngineViewController : public DeploymentEditorChildController {
    Q_OBJECT
public:
    explicit DeploymentEditorAppEngineViewController(QWidget* parent = nullptr);

    void updateFromItem() override;
    bool saveChanges() override;

    // Lists the projects, then the regions of the saved or first project.
    void loadGoogleData();
    // Lists the regions of the project.
    void finishLoadGoogleDataWithProjectId(const std::string& projectId);

    // Actions.
    void reload();
    void projectIDChanged();
    void deploymentRegionChanged();
    void appCreate();
    void openGCloudDashboard();

    // The gcloud queries of all panes still running (any thread).
    static int loadsInFlight();

    QComboBox* projectIdPopup() const { return projectIdPopup_; }
    QComboBox* regionPopup() const { return regionPopup_; }
    // Failures of the queries, refused saves and app creations.
    QLabel* messageLabel() const { return message_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* dashboardButton() const { return dashboard_; }
    QPushButton* reloadButton() const { return reload_; }

signals:
    // A listing's answer was shown in the project or the region pop-up.
    void projectsShown();
    void regionsShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showProjects(const std::vector<std::string>& projectIds, const std::string& failure);
    void showRegions(const std::vector<std::string>& regions, const std::string& failure);
    std::string savedText(const char* key) const;
    // Fills the pop-up with the titles and selects the user's choice, else
    // the stored title (kept shown when the titles lack it), else the first
    // title, which becomes the choice (`tookFirst`). Answers the sentence
    // that says why the user's choice or the stored title is not among the
    // titles ("" when both are, or there was none); `listedFor` ends the
    // sentence on the stored title (" for ..." or "").
    QString fill(QComboBox* popup, const std::vector<std::string>& titles, QString& chosen, const std::string& stored,
                 const QString& what, const QString& listedFor, bool& tookFirst);
    // A value shown without the user's choosing it is to be saved: the
    // editor turns unsaved.
    void takeAsChoice();
    // The region pop-up shows the stored region while its list is out (a
    // save meanwhile stores what is shown).
    void showStoredRegionMeanwhile();
    // Whether the editor holds unsaved choices of this pane.
    bool holdsUnsavedChoices() const;
    void markDirty();
    void say(const QString& text);

    QComboBox* projectIdPopup_;
    QComboBox* regionPopup_;
    QLabel* message_;
    QPushButton* reload_;
    QPushButton* create_;
    QPushButton* dashboard_;
    // Every load takes the next number; only the newest one's answer counts.
    unsigned projectLoad_ = 0;
    unsigned regionLoad_ = 0;
    // The project whose regions the newest region load lists ("": none out).
    std::string regionsListedFor_;
    // While the pane fills a pop-up, its change signals mark nothing.
    bool filling_ = false;
    // The titles the user chose since the pane last showed the stored
    // settings ("": none); a listing selects them in place of the stored ones.
    QString chosenProject_;
    QString chosenRegion_;
    // The sentences shown that a choice is no longer listed; each goes once
    // the user chooses in its pop-up.
    QString projectGoneNote_;
    QString regionGoneNote_;
    void forgetNote(QString& note);
};

} // namespace Tarvelo

/*
 * Builds the welcome panel's three rows, each a bold heading, a filter field and a tile
 * collection, and refills a collection from its source whenever its field's text changes. Each
 * fill clears its collection, skips entries its filter rejects and gives every tile a double-click
 * callback that holds the panel through a QPointer. Template clicks go to chooseTemplate, which
 * hands the template's JSON text to a new dialog. Deployment and server clicks go to
 * createDeployment, which makes the item through IndexTree, tells save failures on this panel and
 * opens the item in the index list.
 */
#include "shell/ui/WelcomeViewController.h"

#include "shell/ui/IndexListViewController.h"

#include "TarveloLib/JSONWriter.h"
#include "shell/ui/StoreSaveAlert.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/Storyboard.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace Tarvelo {

namespace {

// A section heading uses the widget's font, made bold and 15% larger: 10 pt becomes 11.5 pt.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

// The clear button empties the field in one click, which fires textChanged with "" and so lifts
// that row's filter.
QLineEdit* searchField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setClearButtonEnabled(true);
    field->setMaximumWidth(260);
    return field;
}

} // namespace

WelcomeViewController::WelcomeViewController(QWidget* parent, CoreDataStack* stack,
                                             std::shared_ptr<const TemplateCatalogue> templates)
    : QWidget(parent), stack_(stack ? stack : &CoreDataStack::shared()), catalogue_(std::move(templates)) {
    setObjectName(QStringLiteral("welcomeViewController"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(4);

    // Each row puts the heading on the left, a stretch in the middle and the field on the right.
    // The field is made here and written back through the reference, so the member pointers exist
    // before the connects below use them.
    auto addRow = [&](const QString& title, QLineEdit*& field, const QString& placeholder) {
        auto* row = new QHBoxLayout();
        row->addWidget(heading(title, this));
        row->addStretch(1);
        field = searchField(placeholder, this);
        row->addWidget(field);
        layout->addLayout(row);
    };
    addRow(QStringLiteral("Create a Project"), projectField_, QStringLiteral("Filter templates"));
    projectTiles_ = new TileCollectionView(this);
    projectTiles_->setObjectName(QStringLiteral("createProjectCollectionView"));
    // A stretch of 3, against 0 for the other two collections, gives the templates all the spare
    // height.
    layout->addWidget(projectTiles_, 3);

    addRow(QStringLiteral("Create a Deployment"), deploymentField_, QStringLiteral("Filter deployments"));
    deploymentTiles_ = new TileCollectionView(this);
    deploymentTiles_->setObjectName(QStringLiteral("createDeploymentCollectionView"));
    // One row of deployment tiles, no more: the rest goes to the templates.
    deploymentTiles_->setFixedHeight(160 + 24);
    layout->addWidget(deploymentTiles_, 0);

    addRow(QStringLiteral("Deploy to a Server"), serverField_, QStringLiteral("Filter servers"));
    serverTiles_ = new TileCollectionView(this);
    serverTiles_->setObjectName(QStringLiteral("deployServerCollectionView"));
    // This is only a starting height; fillServers sets it again from its tile's size.
    serverTiles_->setFixedHeight(68);
    layout->addWidget(serverTiles_, 0);

    // Each field's text is split into filter words again and only its own collection is refilled;
    // the other two keep their tiles.
    connect(projectField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        projectFilter_ = makeFilter(text.toStdString());
        fillProjects();
    });
    connect(deploymentField_, &QLineEdit::textChanged, this,
            [this](const QString& text) {
                deploymentFilter_ = makeFilter(text.toStdString());
                fillDeployments();
            });
    connect(serverField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        serverFilter_ = makeFilter(text.toStdString());
        fillServers();
    });
    // All three collections are filled now, so the panel shows its tiles before any typing.
    reloadData();
}

void WelcomeViewController::reloadData() {
    fillProjects();
    fillDeployments();
    fillServers();
}

void WelcomeViewController::focusTemplates() {
    // currentItem is null when no tile is selected or listed, and the filter field then takes the
    // focus.
    if (BaseBoxCollectionViewItem* tile = projectTiles_->currentItem())
        tile->view()->setFocus(Qt::TabFocusReason);
    else
        projectField_->setFocus(Qt::TabFocusReason);
}

void WelcomeViewController::fillServers() {
    serverTiles_->clear();
    // The section is added before the filter test, so a filtered-out server leaves an empty
    // section behind.
    const int index = serverTiles_->addSection();
    // Any Ubuntu server reached over ssh: a deployment of the Ubuntu type,
    // which the deployment tiles do not offer.
    const std::string title = "Ubuntu Server";
    // An empty filter always shows the tile; otherwise matchesAnyWord must accept "Ubuntu Server".
    if (!serverFilter_.empty() && !matchesAnyWord(title, serverFilter_))
        return;
    // The QPointer turns null when the panel is destroyed, so a callback that outlives the panel
    // does nothing.
    QPointer<WelcomeViewController> self(this);
    auto* tile = new ProjectTemplateCollectionItem();
    // One short row: the icon beside the title, so the panel keeps its room
    // for the templates.
    tile->setCompact(32);
    tile->textField()->setText(QString::fromStdString(title));
    tile->setImageNamed(QString::fromLatin1(DeploymentType(DeploymentType::ubuntu).logoImage()));
    tile->setToolTip(QString::fromStdString(IndexTree::deploymentDescription(DeploymentType::ubuntu)));
    tile->clickingView()->setCallback([self] {
        if (self)
            self->createDeployment(DeploymentType::ubuntu);
    });
    tile->fitToTexts(170, 44);
    // The collection grows with the tile but never drops below 68: a tile 60 high gives 84, one 40
    // high stays at 68.
    serverTiles_->setFixedHeight(std::max(68, tile->height() + 24));
    serverTiles_->addItem(index, tile);
}

void WelcomeViewController::fillProjects() {
    projectTiles_->clear();
    // Without a catalogue the collection stays cleared and empty.
    if (!catalogue_)
        return;
    QPointer<WelcomeViewController> self(this);
    // sectionsMatching applies the filter, and each section it answers becomes its own titled
    // section of tiles.
    for (const TemplateSection& section : catalogue_->sectionsMatching(projectFilter_)) {
        int index = projectTiles_->addSection(QString::fromStdString(section.title));
        for (const TemplateTile& entry : section.tiles) {
            auto* tile = new ProjectTemplateCollectionItem();
            tile->textField()->setText(QString::fromStdString(entry.name));
            tile->setImageNamed(QString::fromStdString(entry.icon));
            tile->setToolTip(QString::fromStdString(entry.description));
            // The entry is captured by value, so the callback still holds the template after this
            // loop's section list is gone.
            tile->clickingView()->setCallback([self, entry] {
                if (self)
                    self->chooseTemplate(entry);
            });
            tile->fitToTexts(150, 122);  // the collection lays tiles out by their width
            projectTiles_->addItem(index, tile);
        }
    }
}

void WelcomeViewController::fillDeployments() {
    deploymentTiles_->clear();
    int index = deploymentTiles_->addSection();
    QPointer<WelcomeViewController> self(this);
    // The tallest tile sets the row height, starting from 160: tiles 150 and 210 high give 210,
    // and a row height of 234.
    int tallest = 160;
    // offered() leaves ubuntu out; that kind is reached through the server tile instead.
    for (const DeploymentType& type : DeploymentType::offered()) {
        // The filter narrows the tiles like the template filter: any word in
        // the title or the description.
        if (!deploymentFilter_.empty() && !matchesAnyWord(IndexTree::deploymentTitle(type), deploymentFilter_) &&
            !matchesAnyWord(IndexTree::deploymentDescription(type), deploymentFilter_))
            continue;
        auto* tile = new DeploymentTemplateCollectionItem();
        tile->textField()->setText(QString::fromStdString(IndexTree::deploymentTitle(type)));
        tile->descriptionText()->setText(QString::fromStdString(IndexTree::deploymentDescription(type)));
        tile->setImageNamed(QString::fromLatin1(type.logoImage()));
        tile->clickingView()->setCallback([self, type] {
            if (self)
                self->createDeployment(type);
        });
        tile->fitToTexts(190, 160);
        tallest = std::max(tallest, tile->height());
        deploymentTiles_->addItem(index, tile);
    }
    // One row of deployment tiles, whole.
    deploymentTiles_->setFixedHeight(tallest + 24);
}

QWidget* WelcomeViewController::chooseTemplate(const TemplateTile& entry) {
    // The template is held here while the dialog is made; if no window is registered, the early
    // return leaves it held.
    projectTemplate_ = entry;
    QWidget* dialog = Storyboard::instantiateInitial(templateSegueName, window());
    if (dialog == nullptr)
        return nullptr;
    // The dialog is deleted when it closes, so repeated choices do not leave hidden dialogs
    // behind.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProperty("templateJSON", QString::fromStdString(TarveloLib::jsonText(projectTemplate_->jsonDict)));
    // Once the JSON text is on the dialog, the held template is dropped.
    projectTemplate_.reset();
    dialog->show();
    return dialog;
}

DeploymentItem* WelcomeViewController::createDeployment(DeploymentType type) {
    // A new deployment the store cannot save yet is told, kept and opened.
    IndexTree tree(stack_->context(), [this] { saveStoreOrTell(*stack_, this); });
    DeploymentItem* item = tree.createDeployment(type);
    // A null item means nothing was made, and the index list is not touched.
    if (item == nullptr)
        return nullptr;
    // When no index list exists, the deployment is made but not opened.
    if (IndexListViewController* index = IndexListViewController::shared())
        index->openWithDeploymentItem(item);
    return item;
}

} // namespace Tarvelo

/*
 * Runs the add-dependency dialog over a project editor. addDependency takes the typed address only
 * once refusedAddressReason finds no reason, lowering the scheme first. It appends ".git" and,
 * when the editor's shown dependencies lack the address, writes a catalogue file and adds the
 * entry to the in-memory catalogue. The address then goes to the editor's model, the dialog
 * closes, and any catalogue failure is told only after it has gone. showEvent fills the category
 * list on the first show and later keeps whatever category the user typed or chose.
 * OnlyIntegerValueFormatter validates port-like text on its own.
 */
#include "projecteditor/ui/AddDependencyViewController.h"

#include "TarveloLib/TextUtilities.h"
#include "projecteditor/DependencyCatalogue.h"
#include "projecteditor/ui/ProjectEditorViewController.h"
#include "platform/ErrorSentence.h"
#include "widgets/Extensions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace Tarvelo {

namespace {

// An empty reason becomes "unknown error", so the message never ends on a bare colon. For name
// "Foo" the text reads "Foo was added to the project, but could not be remembered in the
// dependency catalogue: " followed by the reason passed through endedAsSentence.
std::string catalogueFailureMessage(const std::string& name, std::string reason) {
    if (reason.empty())
        reason = "unknown error";
    return name + " was added to the project, but could not be remembered in the dependency catalogue: " +
           endedAsSentence(std::move(reason));
}

// Why an address is not taken, as the sentence under "Enter a valid
// repository URL."; none when it is taken. Only https addresses are: the
// address ends up in the manifest and on git's command line, and https is
// the one scheme git reads that authenticates the server.
std::optional<std::string> refusedAddressReason(const std::string& address) {
    // rfind(prefix, 0) == 0 is a prefix test and is case-sensitive, which is why addDependency
    // lowers the scheme before calling this.
    const bool https = address.rfind("https://", 0) == 0;
    if (https && SPMDependency::isAcceptedRepositoryURL(address))
        return std::nullopt;
    static constexpr const char* useHttps = "Use the repository's https address, such as "
                                            "https://github.com/org/Package.git.";
    // This is checked before the ssh/file test, so the more specific reason from
    // unauthenticatedAddressReason wins whenever it gives one.
    if (std::optional<std::string> unauthenticated = SPMDependency::unauthenticatedAddressReason(address))
        return "Only https addresses are taken: " + *unauthenticated + ". " + useHttps;
    if (address.rfind("ssh://", 0) == 0 || address.rfind("file://", 0) == 0 ||
        (!https && SPMDependency::isAcceptedRepositoryURL(address)))
        return std::string("Only https addresses are taken, not ssh, scp-style (user@host:path) or file "
                           "addresses. ") + useHttps;
    // An empty address gives an empty reason, so the caller shows only the headline. Any other
    // unaccepted address gets the https hint alone.
    return std::string(address.empty() ? "" : useHttps);
}

} // namespace

// editor_ is a QPointer, so if the editor is destroyed first it reads as null and addDependency
// does nothing.
AddDependencyViewController::AddDependencyViewController(ProjectEditorViewController* editor)
    : TypedEntryDialog(editor), editor_(editor) {
    setWindowTitle(tr("Add Dependency"));
    auto* layout = new QFormLayout(this);
    repoURLText_ = new QLineEdit(this);
    repoURLText_->setPlaceholderText(QStringLiteral("https://github.com/org/Package.git"));
    repoURLText_->setMinimumWidth(360);
    layout->addRow(tr("Repository URL:"), repoURLText_);
    // textEdited fires only for user edits, not for setText, so hasTypedEntry stays false until
    // the user has typed in the field.
    connect(repoURLText_, &QLineEdit::textEdited, this, [this] { typed_ = true; });
    categoryPopup_ = new QComboBox(this);
    categoryPopup_->setEditable(true);
    layout->addRow(tr("Category:"), categoryPopup_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // The Add button has the accept role, but its click goes straight to addDependency. That
    // method closes the dialog itself and keeps it open when an address is refused.
    QPushButton* add = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    connect(add, &QPushButton::clicked, this, [this] { addDependency(); });
    // Cancel closes without the typed-entry question that Escape or the window's close button
    // would raise.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { closeWithoutAsking(QDialog::Rejected); });
    layout->addRow(buttons);
}

bool AddDependencyViewController::hasTypedEntry() const {
    // trimmed() makes a field holding only whitespace count as nothing typed.
    return typed_ && !repoURLText_->text().trimmed().isEmpty();
}

void AddDependencyViewController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QStringList categories;
    // Without an editor the list stays empty, even of "No Category". indexOf then gives -1, and
    // the first show selects nothing.
    if (editor_) {
        for (const DependencyCategory& category : DependencyCatalogue::catalogue())
            categories << QString::fromStdString(category.first);
        // "No Category" is put first unless the catalogue already has a category of that name,
        // wherever it sits.
        if (!categories.contains(QStringLiteral("No Category")))
            categories.prepend(QStringLiteral("No Category"));
    }
    if (!categoriesFilled_) {
        categoriesFilled_ = true;
        categoryPopup_->clear();
        categoryPopup_->addItems(categories);
        // The first show always selects "No Category" when the list has it, whatever the popup
        // held before.
        categoryPopup_->setCurrentIndex(categories.indexOf(QStringLiteral("No Category")));
        return;
    }
    // Shown again (hidden and shown, or brought back by the window system):
    // the list follows the catalogue, and the category the user typed or
    // chose stays what Add takes.
    QStringList listed;
    for (int index = 0; index < categoryPopup_->count(); ++index)
        listed << categoryPopup_->itemText(index);
    // When the list is unchanged nothing is touched, so the selection and any edit text stay
    // exactly as they were.
    if (listed == categories)
        return;
    const QString shown = categoryPopup_->currentText();
    categoryPopup_->clear();
    categoryPopup_->addItems(categories);
    // If the shown category is no longer listed, index -1 clears the selection and setEditText
    // puts the text back. currentText therefore still returns it when Add is pressed.
    const int index = categoryPopup_->findText(shown);
    categoryPopup_->setCurrentIndex(index);
    if (index < 0)
        categoryPopup_->setEditText(shown);
}

void AddDependencyViewController::addDependency() {
    if (!editor_)
        return;
    // "HTTPS://…" is an https address; git is given it as "https://…".
    std::string address = SPMDependency::withLowercaseScheme(repoURLText_->text().toStdString());
    // A refused address leaves the dialog open. An empty reason shows the headline alone;
    // otherwise the reason appears under it.
    if (const std::optional<std::string> reason = refusedAddressReason(address)) {
        if (reason->empty())
            Alert::runModalWithMessage(QStringLiteral("Enter a valid repository URL."));
        else
            Alert::runModalOKWithQuestion(QStringLiteral("Enter a valid repository URL."),
                                          QString::fromStdString(*reason));
        return;
    }
    if (!TarveloLib::endsWithText(address, ".git"))
        address += ".git";
    const std::string category = categoryPopup_->currentText().toStdString();
    ProjectEditorModel& model = editor_->model();
    const std::vector<SPMDependency> shown = model.shownDependencies();
    const bool known = std::any_of(shown.begin(), shown.end(), [&](const SPMDependency& entry) {
        return TarveloLib::asciiLowercased(entry.url) == TarveloLib::asciiLowercased(address);
    });
    std::string unremembered;
    if (!known) {
        SPMDependency entry(DependencyCatalogue::newEntryId(),
                            TarveloLib::pathLastComponent(TarveloLib::pathDeletingExtension(address)), address, category,
                            SPMDepVersionRange::fromWildcard("0.0.0"), true, "");
        try {
            // addEntry runs only after the write returns, so a failed write leaves the in-memory
            // catalogue without the entry.
            DependencyCatalogue::writeCatalogueEntry(entry);
            // The new file joins the shown catalogue without reading the
            // folder on this thread.
            DependencyCatalogue::addEntry(entry);
        } catch (const std::exception& error) {
            // The details go to standard output, and the user-facing sentence is kept for after
            // the dialog closes.
            std::cout << "Trouble creating new dep file: " << errorDetails(std::current_exception()) << std::endl;
            unremembered = catalogueFailureMessage(entry.name, errorSentence(error));
        }
    }
    // The project gets the address whether or not the catalogue step failed. changed is called
    // only when it is set.
    model.dependenciesAdded({address});
    if (model.changed)
        model.changed();
    // Closing before the failure alert keeps that alert from sitting over a dialog that is about
    // to go.
    closeWithoutAsking(QDialog::Accepted);
    // The project has the dependency all the same; the user learns that the
    // catalogue does not keep it once the dialog is gone.
    if (!unremembered.empty())
        Alert::runModalWithMessage(QString::fromStdString(unremembered));
}

// Empty text is Acceptable, so a field may be left blank. Base-10 parsing takes an optional sign:
// "+80" passes, while "-1" and "65536" fail the range. Any text containing a space is Invalid.
// Partial or out-of-range text is never Intermediate, only Invalid.
QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int&) const {
    if (input.isEmpty())
        return Acceptable;
    bool ok = false;
    const long long value = input.toLongLong(&ok, 10);
    return ok && value >= 0 && value <= 65535 && !input.contains(QLatin1Char(' ')) ? Acceptable : Invalid;
}

} // namespace Tarvelo

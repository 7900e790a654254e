#include "tasks/ui/TasksWindowController.h"

#include "platform/ErrorSentence.h"
#include "widgets/Storyboard.h"
#include "widgets/WindowMenus.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/TarveloError.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <string_view>
#include <cstdlib>

namespace Tarvelo {

TasksWindowController::TasksWindowController(QWidget* parent, CoreDataStack* stack) : QMainWindow(parent) {
    setWindowTitle(tr("Tasks"));
    content_ = new TaskFeedbackViewController(this, stack);
    setCentralWidget(content_);
    resize(780, 440);
    content_->viewDidLoad();

    menu_ = new QMenu(tr("Tasks"), this);
    // The commands on the selection are the content's own actions, so the
    // menu offers them exactly when the buttons do, saying why not.
    menu_->setToolTipsVisible(true);
    menu_->addAction(content_->copyLinesAction());
    menu_->addAction(content_->copyLogAction());
    menu_->addAction(content_->openLogAction());
    menu_->addAction(tr("Select All"), content_, &TaskFeedbackViewController::selectAll);
    menu_->addSeparator();
    menu_->addAction(tr("Clear Finished Tasks"), content_, &TaskFeedbackViewController::clearFinishedTasks);
    WindowMenus::installSharedMenus(this);
    WindowMenus::insertEditorMenu(menuBar(), menu_);
}

QWidget* makeTaskFeedbackWindow(QWidget* parent) { return new TasksWindowController(parent); }

void registerTaskFeedbackStoryboard() { Storyboard::registerFactory(taskFeedbackStoryboardName, makeTaskFeedbackWindow); }

CoreDataStack::UnresolvedErrorHandler unresolvedErrorAlert(std::function<void(int status)> quit) {
    if (!quit)
        quit = [](int status) { std::exit(status); };
    return [quit](const std::string& whole) {
        // A value of megabytes (a path from the settings) would keep the
        // alert busy for minutes and flood standard error: every long value
        // is cut.
        const std::string message = TarveloLib::elidedValuesForDisplay(whole);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        if (QApplication::instance() != nullptr) {
            // The message is the opening and the error in plain words: the
            // alert shows the words, and the error's own text (SQLite's or
            // the system's) stays one click away.
            constexpr std::string_view opening = "Unresolved error ";
            const std::string sentence =
                message.rfind(opening, 0) == 0 ? message.substr(opening.size()) : message;
            std::string ownWords;
            try {
                if (std::exception_ptr error = std::current_exception())
                    std::rethrow_exception(error);
            } catch (const TarveloLib::TarveloError& error) {
                ownWords = error.message();
            } catch (...) {
            }
            QMessageBox alert(QMessageBox::Critical, QApplication::applicationName(),
                              QString::fromStdString(sentence), QMessageBox::Ok);
            alert.setObjectName(QStringLiteral("unresolvedErrorAlert"));
            alert.setDetailedText(QString::fromStdString(
                ownWords.empty() ? message : message + "\n" + TarveloLib::elidedValuesForDisplay(ownWords)));
            alert.setInformativeText(QObject::tr("The application has to quit."));
            alert.exec();
        }
        quit(EXIT_FAILURE);
    };
}

} // namespace Tarvelo

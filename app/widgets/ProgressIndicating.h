// One spinner for overlapping slow work.
//
// A controller that starts slow work (cloud queries, key pairs, installs)
// adopts ProgressIndicating: it keeps a count of the pieces of work under way
// and shows its spinner exactly while the count is above 0.
//
//     class MyPane : public QWidget, public Tarvelo::ProgressIndicating {
//         Tarvelo::ProgressIndicator* progressIndicator() override { return spinner_; }
//         Tarvelo::BusySpinner* spinner_;
//     };
//     // from any thread:
//     pane->startProgress(); ...; pane->endProgress();
//
// startProgress, endProgress and resetProgress may be called from any thread:
// each queues its step on the main queue, and the steps run there in the
// order of the calls. incrementProgress and decrementProgress are the start
// and end steps run at once, for code already on the main thread. An end without a matching start is ignored, so
// the count never goes below 0; a reset sets it to 0 and hides the spinner.
// A step still queued when the adopter is destroyed does nothing.
//
// Plain C++ (no Qt), so the rules can be tested without a display.
#pragma once

#include <memory>

namespace Tarvelo {

// The spinner as the count sees it.
class ProgressIndicator {
public:
    virtual ~ProgressIndicator() = default;
    // Shows the spinner and starts its animation (also when already shown).
    virtual void showAndAnimate() = 0;
    // Hides the spinner and stops its animation.
    virtual void hideAndStop() = 0;
};

class ProgressIndicating {
public:
    ProgressIndicating();
    virtual ~ProgressIndicating();
    ProgressIndicating(const ProgressIndicating&) = delete;
    ProgressIndicating& operator=(const ProgressIndicating&) = delete;

    // The number of pieces of work under way. Main thread only.
    int progressCount() const { return progressCount_; }
    void setProgressCount(int count) { progressCount_ = count; }

    // The adopter's spinner; must exist before the first step runs (a step
    // finding none only changes the count).
    virtual ProgressIndicator* progressIndicator() = 0;

    void startProgress();
    void endProgress();
    void resetProgress();
    // Main thread only; act before any step still waiting in the main queue,
    // so the count is right at once (for a busy check that follows).
    void incrementProgress();
    void decrementProgress();

private:
    void startStep();
    void resetStep();

    int progressCount_ = 0;
    // Queued steps hold this weakly; it goes with the adopter.
    std::shared_ptr<ProgressIndicating*> self_;
};

} // namespace Tarvelo

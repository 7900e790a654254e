/*
 * Keeps the adopter's count of work under way and drives its spinner from it. The public start,
 * end and reset calls each post a step to the main queue, and the steps change the count and show
 * or hide the spinner.
 */
#include "widgets/ProgressIndicating.h"

#include "platform/MainQueue.h"

namespace Tarvelo {

namespace {

template <typename Step>
void queueStep(const std::shared_ptr<ProgressIndicating*>& self, Step step) {
    // The posted task holds only a weak reference. Destroying the adopter releases self_, so a
    // step still waiting finds nothing to lock and does nothing.
    std::weak_ptr<ProgressIndicating*> weak = self;
    MainQueue::post([weak, step] {
        if (auto alive = weak.lock())
            step(**alive);
    });
}

} // namespace

ProgressIndicating::ProgressIndicating() : self_(std::make_shared<ProgressIndicating*>(this)) {}

ProgressIndicating::~ProgressIndicating() = default;

void ProgressIndicating::startProgress() {
    queueStep(self_, [](ProgressIndicating& adopter) { adopter.startStep(); });
}

void ProgressIndicating::endProgress() {
    queueStep(self_, [](ProgressIndicating& adopter) { adopter.decrementProgress(); });
}

void ProgressIndicating::resetProgress() {
    queueStep(self_, [](ProgressIndicating& adopter) { adopter.resetStep(); });
}

void ProgressIndicating::startStep() {
    ++progressCount_;
    if (ProgressIndicator* spinner = progressIndicator())
        spinner->showAndAnimate();
}

void ProgressIndicating::incrementProgress() {
    // Runs the start step directly instead of posting it, so the count is already higher when this
    // returns.
    startStep();
}

void ProgressIndicating::decrementProgress() {
    if (progressCount_ < 1)
        return;
    --progressCount_;
    // Only the step that brings the count from 1 to 0 hides the spinner. With starts at 2 and ends
    // at 1, the spinner stays.
    if (progressCount_ == 0) {
        if (ProgressIndicator* spinner = progressIndicator())
            spinner->hideAndStop();
    }
}

void ProgressIndicating::resetStep() {
    progressCount_ = 0;
    if (ProgressIndicator* spinner = progressIndicator())
        spinner->hideAndStop();
}

} // namespace Tarvelo

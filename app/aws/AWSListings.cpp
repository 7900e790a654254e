/*
 * Hands each listing to the global queue as one limited kind, so no more than mostAtOnce run
 * together.
 */
#include "aws/AWSListings.h"

#include "platform/GlobalQueue.h"

#include <utility>

namespace Tarvelo::AWSListings {

void start(std::function<void()> work) {
    GlobalQueue::asyncLimited(kind, mostAtOnce, std::move(work));
}

} // namespace Tarvelo::AWSListings

/*
 * Gives the BrokenPromise exception a what() text that is its own class name.
 */
#include "TarveloThread/Promise.h"

namespace TarveloThread {

const char* BrokenPromise::what() const noexcept {
    return "BrokenPromise";
}

} // namespace TarveloThread

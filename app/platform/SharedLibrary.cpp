/*
 * Loads a library with dlopen and looks up its functions with dlsym, turning each failure into a
 * TarveloError::apiError whose sentence names the library, what needs it and the package to
 * install. A process-wide soname, guarded by a mutex, lets a test make one library count as
 * missing; the constructor checks it before dlopen, and the refusal reads like the loader's own
 * message.
 */
#include "platform/SharedLibrary.h"

#include "TarveloLib/TarveloError.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace Tarvelo {

namespace {

struct Unavailable {
    std::mutex mutex;
    std::string soname;
};

Unavailable& unavailable() {
    static Unavailable shared;
    return shared;
}

std::string sentence(const SharedLibrary::Description& description, const std::string& cause) {
    return std::string(description.neededBy) + " need the library " + description.soname +
           ", which could not be loaded (" + cause + "). Install the package " + description.package + ".";
}

} // namespace

SharedLibrary::SharedLibrary(const Description& description) : description_(description) {
    refuseWhenMadeUnavailable(description);
    // dlerror() is per thread: the message read here is this call's own.
    handle_ = ::dlopen(description.soname, RTLD_NOW | RTLD_LOCAL);
    // Throwing from the constructor leaves no object with a null handle for address to use.
    if (handle_ == nullptr) {
        const char* cause = ::dlerror();
        fail(cause ? cause : "no reason given");
    }
}

void* SharedLibrary::address(const char* name) const {
    (void)::dlerror();
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) {
        const char* cause = ::dlerror();
        fail(cause ? std::string(cause) : std::string("it has no function ") + name);
    }
    return found;
}

void SharedLibrary::fail(const std::string& cause) const {
    throw TarveloLib::TarveloError::apiError(sentence(description_, cause));
}

void SharedLibrary::makeUnavailableForTesting(const std::string& soname) {
    Unavailable& shared = unavailable();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.soname = soname;
}

void SharedLibrary::refuseWhenMadeUnavailable(const Description& description) {
    Unavailable& shared = unavailable();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // An empty seam matches no library, so clearing it with "" lets every load through again.
    if (!shared.soname.empty() && shared.soname == description.soname)
        throw TarveloLib::TarveloError::apiError(
            sentence(description, std::string(description.soname) + ": cannot open shared object file: No such file or directory"));
}

} // namespace Tarvelo

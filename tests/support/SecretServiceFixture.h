// A private session bus with an unlocked keyring (gnome-keyring-daemon),
// for the life of the object, so that tests reach a real Secret Service
// without touching the user's. start() answers why not when the tools are
// missing; the test then skips, saying so.
//
// It sets DBUS_SESSION_BUS_ADDRESS and the XDG folders of the process, so
// one at a time, from the test's main thread.
#pragma once

#include "support/TestSupport.h"

#include <string>
#include <sys/types.h>

namespace Tarvelo::TestSupport {

class SecretServiceFixture {
public:
    SecretServiceFixture() = default;
    ~SecretServiceFixture();
    SecretServiceFixture(const SecretServiceFixture&) = delete;
    SecretServiceFixture& operator=(const SecretServiceFixture&) = delete;

    // Empty when it runs; otherwise why not.
    std::string start();

    const std::string& homePath() const { return home_.path(); }

private:
    TestHome home_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

} // namespace Tarvelo::TestSupport

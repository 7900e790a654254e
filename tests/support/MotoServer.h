// The real `aws` command-line tool against a local moto_server, for the
// tests of the AWS client and of the EC2 and CloudFormation deployments.
//
// Use:
//   int main(int argc, char** argv) {
//       Tarvelo::TestSupport::enterPrivateNetwork();   // before any thread
//       ::testing::InitGoogleTest(&argc, argv);
//       return RUN_ALL_TESTS();
//   }
//   ... in a test:
//       if (auto reason = MotoServer::unavailableReason(); !reason.empty())
//           GTEST_SKIP() << reason;
//       MotoServer& moto = MotoServer::shared();   // one per test program
//       moto.prepareHome(home);                    // a TestHome
//
// The test program runs in a network namespace of its own that holds only
// loopback (so a call that misses the local endpoint fails at once and
// nothing leaves the machine). moto_server listens on 127.0.0.1 at a port it
// chooses; the test HOME's "~/.aws/config" sends every command of the given
// profile there ("endpoint_url"), and its login profile puts the real
// (pip-installed) `aws` first on PATH and points the proxy variables at a
// dead loopback port.
#pragma once

#include "support/TestSupport.h"

#include <memory>
#include <string>

namespace Tarvelo::TestSupport {

// Moves the whole process into a new network namespace and brings its
// loopback up. Call first thing in main, before any thread is started.
// Answers "" on success, else why it could not (not root, no unshare).
std::string enterPrivateNetwork();

class MotoServer {
public:
    // Why moto tests cannot run here ("" when they can): no moto_server or
    // aws found, or the program is not in a private network namespace.
    static std::string unavailableReason();

    // The folder holding the pip-installed `aws` and `moto_server` (the
    // real directory, not pyenv's shims); "" when there is none. The
    // environment variable TARVELO_AWS_TOOLS names it when set.
    static std::string toolsFolder();

    // The server of this program, started on first use (moto_server -H
    // 127.0.0.1 -p 0 in a process group of its own; the port read from its
    // log line; ready when GET /moto-api/ answers, within 60 s). Throws
    // std::runtime_error when it cannot start. Stopped at exit (SIGTERM,
    // SIGKILL after 5 s).
    static MotoServer& shared();

    int port() const { return port_; }
    std::string endpoint() const;

    // Forgets everything the server holds (POST /moto-api/reset).
    void reset() const;

    // Writes the home's "~/.aws/config" and "credentials" (the profile and
    // "default", keys "testing") and extends its login profile as above.
    void prepareHome(const TestHome& home, const std::string& profile = "moto") const;

    ~MotoServer();

private:
    MotoServer();
    void stop();

    struct Child;
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

// The moto part of a test's set-up: "" once the program's server holds
// nothing from earlier tests and `home`'s AWS files send the profile to it
// (MotoServer::reset, prepareHome); otherwise why moto cannot run here, and
// the test skips, saying so:
//   if (std::string reason = useFreshMoto(home); !reason.empty())
//       GTEST_SKIP() << reason;
std::string useFreshMoto(const TestHome& home, const std::string& profile = "moto");

// One HTTP/1.0 request to 127.0.0.1:port; answers the status code (0 when no
// answer came).
int loopbackHTTPStatus(int port, const std::string& method, const std::string& path);

} // namespace Tarvelo::TestSupport

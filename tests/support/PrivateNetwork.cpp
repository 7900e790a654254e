/*
 * Moves the process into its own network namespace, which holds only loopback, and brings that
 * loopback interface up.
 */
#include "support/PrivateNetwork.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tarvelo::TestSupport {

std::string enterPrivateNetwork() {
    // Checks for root first, giving a clearer reason than the failure of unshare.
    if (::geteuid() != 0)
        return "a private network namespace (unshare -n) needs root";
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("no socket to bring loopback up: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // Only IFF_UP is added; every other flag is written back unchanged.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // errno is saved before close(), which may overwrite it.
    const int error = errno;
    ::close(fd);
    if (!up)
        return std::string("loopback could not be brought up: ") + std::strerror(error);
    return std::string();
}

} // namespace Tarvelo::TestSupport

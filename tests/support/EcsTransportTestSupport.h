// The Alibaba Cloud transport sent to a test's loopback ECS server.
//
// Header only: the programs that include it link tarvelo_aliyun (the
// transport) beside tarvelo_test_support (the server), so the support
// library does not depend on the cloud area.
#pragma once

#include "aliyun/AcsTransport.h"
#include "support/EcsTestServer.h"
#include "support/LoopbackSshd.h"

#include <memory>
#include <string>

namespace Tarvelo::TestSupport {

// Sends the transport's requests to the server, trusting its certificate
// authority; nullptr sends them to the real addresses again, trusting the
// system's authorities.
inline void sendAcsTransportTo(const EcsTestServer* server) {
    Aliyun::AcsTransport::setTestCAFile(server ? server->caFile() : std::string());
    Aliyun::AcsTransport::setTestConnectTo(server ? server->connectTo() : std::string());
}

// For the set-up of a test in a program whose main entered its private
// namespaces: starts the test's server and sends the transport to it.
// Answers "" then, else why the server cannot run here (the test skips,
// saying so).
inline std::string startLoopbackEcs(std::unique_ptr<EcsTestServer>& server, const std::string& accessKeyId,
                                    const std::string& secret) {
    if (const std::string& why = privateNamespacesReason(); !why.empty())
        return "no private network: " + why;
    std::string why;
    server = EcsTestServer::start(accessKeyId, secret, &why);
    if (!server)
        return why;
    sendAcsTransportTo(server.get());
    return {};
}

} // namespace Tarvelo::TestSupport

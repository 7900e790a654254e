// Where the editor panes' read-only aws calls run: the listings and lookups
// that fill a pane or a sheet (instances, key pairs, VPCs, subnets, security
// groups, images, addresses, certificates) and the stack status poll.
//
// They run on the global queue as one limited kind: at most `mostAtOnce` of
// them hold workers at the same time, the rest wait their turn without
// holding one. An endpoint that accepts and never answers then holds only
// these few workers until each call's own time limit ("aws.call.timeLimit"),
// however many panes are open, and deployments, builds and everything else
// on the global queue still find workers.
//
// Calls the user asked for (a deployment, a stack's deletion, a key pair's
// creation or import, the look-ups those begin with) do not go here: they
// must not wait behind listings.
//
// Thread safety: start may be called from any thread.
#pragma once

#include <functional>

namespace Tarvelo::AWSListings {

// The kind under which the listings wait (GlobalQueue::asyncLimited), and
// how many run at once: as many as a CloudFormation pane asks at once when
// it opens (addresses, certificates and the stack's status).
inline constexpr const char* kind = "aws listing";
inline constexpr int mostAtOnce = 3;

// Queues the work (which must not throw) and returns at once; it runs on a
// worker of the global queue when its turn comes. Results go back through
// the main queue, as from any global-queue work.
void start(std::function<void()> work);

} // namespace Tarvelo::AWSListings

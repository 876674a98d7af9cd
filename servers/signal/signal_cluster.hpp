#pragma once
// What the hub of one node asks of the other nodes of a cluster, and the offer it hands over.
// Without a cluster (no --redis) the hub serves its own connections only. Calls come on the
// io thread and return at once; replies reach the hub later through its remote* members, on
// the io thread too.

#include <string>
#include <vector>

namespace ov {

// An offer on its way between nodes: from the client's node ("origin") to the host's.
struct RemoteOffer {
    std::string origin;  // node of the client; empty while it is still on that node
    std::string sid;
    std::string hostId;
    std::string nonce;
    std::vector<std::string> candidates;
};

class SignalCluster {
  public:
    virtual ~SignalCluster() = default;
    // A host authenticated on this node under a connection name unique in the cluster; the
    // node that held it before closes its connection.
    virtual void hostOnline(const std::string& hostId, const std::string& connection) = 0;
    // That connection ended; presence goes only if it still names this connection.
    virtual void hostOffline(const std::string& hostId, const std::string& connection) = 0;
    // An offer for a host this node does not hold. Answered by remoteAnswer or remoteError.
    virtual void offer(const RemoteOffer& offer) = 0;
    // The host's answer, or an error code, for an offer that came from node.
    virtual void answer(const std::string& node, const std::string& sid,
                        const std::vector<std::string>& candidates) = 0;
    virtual void error(const std::string& node, const std::string& sid,
                       const std::string& code) = 0;
};

}  // namespace ov

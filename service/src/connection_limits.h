#pragma once

// How long and how many: what the service allows a connection before it closes it. The
// defaults are the service's; tests shorten the times so as not to wait for them.
struct ConnectionLimits {
    static constexpr int kHandshakeMs = 10'000; // from accepting to an encrypted connection
    static constexpr int kHeadMs = 10'000;      // from a request's first byte to its last header
    static constexpr int kIdleMs = 30'000;      // a connection waiting for its next request
    static constexpr int kMaxConnections = 1024;

    int handshakeMs = kHandshakeMs;
    int headMs = kHeadMs;
    int idleMs = kIdleMs;
    int maxConnections = kMaxConnections;
};

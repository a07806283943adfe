#pragma once

#include <QString>

#include <memory>

// Keeps a periodic refresh (a card's reading every second, a screen's readings, the device list)
// from piling requests up on a service that does not keep up. A tick asks for a slot before it
// sends; it gets none while its own poller already has kMaxPerPoller requests in flight, or the
// whole process kMaxOverall, and the tick is then skipped. The console hears of it once when a
// poller starts skipping ("... en espera ...") and once when it is back in step ("...
// reanudada"), not at every tick: a poller is back in step when a tick finds none of its
// requests in flight. The slot is held for as long as the request lives (whether or not its
// poller still does) and given back when the request ends.
class PollThrottle final {
public:
    static constexpr int kMaxPerPoller = 2;
    static constexpr int kMaxOverall = 32;

    // `subject` names what polls, for the console ("VSM-1001", "la lista de dispositivos").
    explicit PollThrottle(QString subject);
    ~PollThrottle();
    PollThrottle(const PollThrottle &) = delete;
    PollThrottle &operator=(const PollThrottle &) = delete;

    // A slot for one request, to keep until the request has ended; null when this tick is to be
    // skipped.
    using Slot = std::shared_ptr<const void>;
    Slot tryStart();

    int inFlight() const;
    bool skipping() const;
    // Requests in flight in the whole process, through any throttle.
    static int inFlightOverall();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

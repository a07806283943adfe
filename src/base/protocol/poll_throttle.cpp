/*
 * Counts requests in flight per poller and for the process, and hands out each slot as a shared
 * pointer whose deleter lowers both counts. A poller's count lives in a state that its slots
 * share, so a slot may outlive the throttle.
 */
#include "base/protocol/poll_throttle.h"

#include "base/console.h"

namespace {
int g_overall = 0; // every poller is on the GUI thread
} // namespace

struct PollThrottle::State {
    QString subject;
    int inFlight = 0;
    bool skipping = false;
};

PollThrottle::PollThrottle(QString subject)
    : m_state(std::make_shared<State>()) {
    m_state->subject = std::move(subject);
}

PollThrottle::~PollThrottle() = default;

PollThrottle::Slot PollThrottle::tryStart() {
    State &state = *m_state;
    if (state.inFlight >= kMaxPerPoller || g_overall >= kMaxOverall) {
        if (!state.skipping) {
            state.skipping = true;
            Console::writeLine(QStringLiteral("Actualización de %1 en espera: el servicio no "
                                              "responde a tiempo")
                                   .arg(state.subject));
        }
        return {};
    }
    // Room for one more is not enough to end the skipping: with one of two requests still out, the
    // tick gets a slot but the flag stays, so the console does not alternate between its two
    // messages.
    if (state.skipping && state.inFlight == 0) {
        state.skipping = false;
        Console::writeLine(QStringLiteral("Actualización de %1 reanudada").arg(state.subject));
    }
    ++state.inFlight;
    ++g_overall;
    // Given back when the request's last copy of it goes, which may be after the poller.
    return Slot(m_state.get(), [state = m_state](const void *) {
        --state->inFlight;
        --g_overall;
    });
}

int PollThrottle::inFlight() const {
    return m_state->inFlight;
}

bool PollThrottle::skipping() const {
    return m_state->skipping;
}

int PollThrottle::inFlightOverall() {
    return g_overall;
}

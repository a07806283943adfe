#pragma once

#include <QtGlobal>

// Keeps a refresh's answers in the order of its requests. Requests overlap when the service is
// slow, and their answers may come in any order: an answer to an older request than the one
// last applied is dropped, so that a late answer never replaces newer data.
class AnswerOrder final {
public:
    // Numbers the request about to be sent.
    quint64 next() { return ++m_sent; }
    // Whether the answer to request `number` is newer than every answer applied so far.
    bool isCurrent(quint64 number) const { return number > m_applied; }
    // The answer to request `number` has been applied.
    void applied(quint64 number) { m_applied = number; }
    // Both: false when the answer is to be dropped, else it counts as applied.
    bool take(quint64 number) {
        if (!isCurrent(number))
            return false;
        applied(number);
        return true;
    }

private:
    quint64 m_sent = 0;
    quint64 m_applied = 0;
};

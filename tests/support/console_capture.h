/*
 * Swaps the console's sink for one that appends to a list and puts the earlier one back on
 * destruction, so nested captures must end in reverse order.
 */
#pragma once

#include "base/console.h"

#include <QStringList>

// Collects the console's lines while it lives.
class ConsoleCapture final {
public:
    ConsoleCapture()
        : m_previous(Console::setSink([this](const QString &line) { m_lines << line; })) {}
    ~ConsoleCapture() { Console::setSink(std::move(m_previous)); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    const QStringList &lines() const { return m_lines; }
    void clear() { m_lines.clear(); }

private:
    // Stays declared before m_previous, whose initialiser installs a sink that writes here.
    QStringList m_lines;
    Console::Sink m_previous;
};

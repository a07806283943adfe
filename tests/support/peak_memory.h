#pragma once

#include <QFile>
#include <QList>

#include <optional>

// How far the process's resident memory rose above where it stood when this was made, at its
// peak. Linux only (/proc/self); elsewhere, or where the peak cannot be reset, it is unknown.
// Under AddressSanitizer, which keeps freed memory aside, the figure says nothing either.
class PeakMemory final {
public:
    PeakMemory() {
#if defined(Q_OS_LINUX) && !defined(__SANITIZE_ADDRESS__)
        // Resets the peak resident size (VmHWM) to the current one.
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        if (clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1)
            m_before = kiB("VmRSS:");
#endif
    }

    std::optional<double> growthMiB() const {
        const std::optional<long> peak = kiB("VmHWM:");
        if (!m_before || !peak)
            return std::nullopt;
        return double(*peak - *m_before) / 1024.0;
    }

private:
    // A figure of /proc/self/status, in KiB.
    static std::optional<long> kiB(const char *field) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == field)
                return parts[1].toLong();
        }
        return std::nullopt;
    }

    std::optional<long> m_before;
};

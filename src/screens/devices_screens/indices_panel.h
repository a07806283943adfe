#pragma once

#include "base/records/noise_indices.h"

#include <QDate>
#include <QWidget>

#include <optional>

class QLabel;
class SelectableText;

// A narrow column of a meter's acoustic indices (Leq, Lmax, Lmin, L10, L90) and the span of
// readings they cover, or "Sin lecturas" when there are none. Levels are written as the meter
// screen writes them (two decimals) with " dB". For assistive technology each figure is named
// by what it is and the meter ("Leq VSM-1001") and tells its number as its value, so a new
// figure is a change of value, not a new name.
class IndicesPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IndicesPanel)

public:
    static constexpr int kWidth = 190;

    explicit IndicesPanel(const QString &meter, QWidget *parent = nullptr);

    void setIndices(const std::optional<NoiseIndices> &indices);

    // "09:05:01 – 09:21:40 · 1000 lecturas" for a span within `today`; a span on another day,
    // or across days, shows its dates too ("14/12/2026 23:59:30 – 15/12/2026 00:00:10").
    static QString spanText(const NoiseIndices &indices, QDate today);

private:
    SelectableText *addFigure(const QString &name, const char *objectName);

    const QString m_meter;
    QLabel *m_empty;
    QWidget *m_figures;
    SelectableText *m_leq = nullptr;
    SelectableText *m_lmax = nullptr;
    SelectableText *m_lmin = nullptr;
    SelectableText *m_l10 = nullptr;
    SelectableText *m_l90 = nullptr;
    SelectableText *m_span;
};

/*
 * Builds a column with a title above two alternatives, a no-readings label and a grid of figures,
 * and switches between them. The constructor creates both, fills the grid through addFigure and
 * ends in the empty state; after that, setIndices is how the contents change. It writes each level
 * both as text and as an accessible value, and has spanText word the period from the two times,
 * the count and the current date. The panel stores no indices: the widgets hold what was last set.
 */
#include "screens/devices_screens/indices_panel.h"

#include "app/accessibility.h"
#include "base/records/reading.h"
#include "widgets/plain_label.h"
#include "widgets/selectable_text.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QString levelText(double level) {
    return Reading::formatLevel(level) + QStringLiteral(" dB");
}
} // namespace

// m_span is created inside m_figures, so the header has to declare m_figures first: members are
// initialised in declaration order, not in the order of this list.
IndicesPanel::IndicesPanel(const QString &meter, QWidget *parent)
    : QWidget(parent)
    , m_meter(meter)
    , m_empty(makePlainLabel(QStringLiteral("Sin lecturas"), this))
    , m_figures(new QWidget(this))
    , m_span(new SelectableText(m_figures)) {
    Accessibility::setRole(this, QAccessible::Grouping);
    setObjectName(QStringLiteral("indicesPanel"));
    setAccessibleName(QStringLiteral("Índices acústicos ") + m_meter);
    setFixedWidth(kWidth);

    auto *title = new QLabel(QStringLiteral("Índices acústicos"), this);
    title->setObjectName(QStringLiteral("indicesTitle"));
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    m_empty->setObjectName(QStringLiteral("indicesEmpty"));
    m_empty->setWordWrap(true);

    // addFigure finds this grid through m_figures->layout(), so it must be installed before the
    // first call.
    auto *grid = new QGridLayout(m_figures);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    m_leq = addFigure(QStringLiteral("Leq"), "leqValue");
    m_lmax = addFigure(QStringLiteral("Lmax"), "lmaxValue");
    m_lmin = addFigure(QStringLiteral("Lmin"), "lminValue");
    m_l10 = addFigure(QStringLiteral("L10"), "l10Value");
    m_l90 = addFigure(QStringLiteral("L90"), "l90Value");
    m_span->setObjectName(QStringLiteral("indicesSpan"));
    m_span->setWordWrap(true);
    m_span->setAccessibleName(QStringLiteral("Periodo ") + m_meter);
    grid->addWidget(m_span, grid->rowCount(), 0, 1, 2);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(title);
    column->addWidget(m_empty);
    column->addWidget(m_figures);
    column->addStretch();

    // Comes last because it writes to the five figures, which are null until addFigure has
    // returned them.
    setIndices(std::nullopt);
}

SelectableText *IndicesPanel::addFigure(const QString &name, const char *objectName) {
    auto *grid = static_cast<QGridLayout *>(m_figures->layout());
    // An empty QGridLayout already reports one row, so the first figure lands in row 1 and row 0
    // stays empty; each later call gets the next row down.
    const int row = grid->rowCount();
    auto *caption = new QLabel(name, m_figures);
    auto *value = new SelectableText(m_figures);
    value->setObjectName(QLatin1String(objectName));
    value->setAccessibleName(name + u' ' + m_meter);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setBuddy(value);
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

void IndicesPanel::setIndices(const std::optional<NoiseIndices> &indices) {
    m_empty->setVisible(!indices);
    m_figures->setVisible(bool(indices));
    if (!indices) {
        // Hidden figures are cleared as well, so no earlier level stays behind as text or as an
        // accessible value.
        for (SelectableText *figure : {m_leq, m_lmax, m_lmin, m_l10, m_l90}) {
            figure->showText(QString());
            figure->setAccessibleValue(std::nullopt);
        }
        m_span->showText(QString());
        m_span->setAccessibleDescription(QString());
        return;
    }
    const std::pair<SelectableText *, double> figures[] = {{m_leq, indices->leq},
                                                           {m_lmax, indices->lmax},
                                                           {m_lmin, indices->lmin},
                                                           {m_l10, indices->l10},
                                                           {m_l90, indices->l90}};
    for (const auto &[figure, level] : figures) {
        figure->showText(levelText(level));
        figure->setAccessibleValue(level);
    }
    const QString span = spanText(*indices, QDate::currentDate());
    m_span->showText(span);
    // The span has no single number to tell as a value: its text is its description.
    m_span->setAccessibleDescription(span);
}

QString IndicesPanel::spanText(const NoiseIndices &indices, QDate today) {
    const QString time = QStringLiteral("HH:mm:ss");
    const QString dateAndTime = QStringLiteral("dd/MM/yyyy HH:mm:ss");
    // The date is left off the end whenever both times share a day, and off the start only if that
    // day is also today. With today 15/12/2026, a span within the day before reads "14/12/2026
    // 09:05:01 – 09:21:40", then the count.
    const bool sameDay = indices.first.date() == indices.last.date();
    const QString from =
        indices.first.toString(sameDay && indices.first.date() == today ? time : dateAndTime);
    const QString to = indices.last.toString(sameDay ? time : dateAndTime);
    const QString count = indices.count == 1 ? QStringLiteral("1 lectura")
                                             : QStringLiteral("%1 lecturas").arg(indices.count);
    return from + QStringLiteral(" – ") + to + QStringLiteral(" · ") + count;
}

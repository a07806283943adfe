/*
 * Assembles the bar as a child of the screen and returns its parts, so that the caller can place
 * it in a layout and add more to its row. The back control pops the navigator that holds the
 * screen.
 */
#include "widgets/app_bar.h"

#include "app/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

AppBar makeAppBar(QWidget *screen, const QString &title, const QString &backDescription) {
    AppBar appBar;
    appBar.bar = new QWidget(screen);
    appBar.bar->setObjectName(QStringLiteral("appBar"));
    appBar.bar->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps this background off the controls inside the bar.
    appBar.bar->setStyleSheet(QStringLiteral("#appBar { background: #f3f0f7; }"));
    appBar.back = new QToolButton(appBar.bar);
    appBar.back->setObjectName(QStringLiteral("backButton"));
    appBar.back->setIcon(screen->style()->standardIcon(QStyle::SP_ArrowBack));
    appBar.back->setIconSize(QSize(22, 22));
    appBar.back->setAutoRaise(true);
    appBar.back->setToolTip(QStringLiteral("Regresar"));
    appBar.back->setAccessibleName(QStringLiteral("Regresar"));
    appBar.back->setAccessibleDescription(backDescription);
    appBar.title = new QLabel(title, appBar.bar);
    appBar.title->setObjectName(QStringLiteral("appBarTitle"));
    QFont titleFont = appBar.title->font();
    // Scales from the label's own font, so 9 points become 13.5.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    appBar.title->setFont(titleFont);
    appBar.row = new QHBoxLayout(appBar.bar);
    appBar.row->setContentsMargins(8, 8, 16, 8);
    appBar.row->addWidget(appBar.back);
    appBar.row->addSpacing(8);
    appBar.row->addWidget(appBar.title);
    // With `screen` as context, the connection ends when the screen is destroyed, so the captured
    // pointer cannot dangle. The navigator is looked up at each click.
    QObject::connect(appBar.back, &QToolButton::clicked, screen, [screen] {
        if (Navigator *navigator = Navigator::of(screen))
            navigator->pop();
    });
    return appBar;
}

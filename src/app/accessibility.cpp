#include "app/accessibility.h"

#include "app/link_button.h"
#include "app/modal_dialog.h"

#include <QAccessibleWidget>

namespace {
class DialogAccessible final : public QAccessibleWidget {
public:
    explicit DialogAccessible(ModalDialog *dialog)
        : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    QString text(QAccessible::Text which) const override {
        const QString own = QAccessibleWidget::text(which);
        if (which == QAccessible::Name && own.isEmpty())
            return static_cast<const ModalDialog *>(widget())->title();
        return own;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = true;
        return state;
    }
};

class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkButton *link)
        : QAccessibleWidget(link, QAccessible::Link) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text which) const override {
        const QString own = QAccessibleWidget::text(which);
        if (which == QAccessible::Name && own.isEmpty())
            return link()->text();
        return own;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override {
        if (action == pressAction()) {
            if (link()->isEnabled())
                link()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    LinkButton *link() const { return static_cast<LinkButton *>(widget()); }
};

QAccessibleInterface *factory(const QString &, QObject *object) {
    if (auto *dialog = qobject_cast<ModalDialog *>(object))
        return new DialogAccessible(dialog);
    if (auto *link = qobject_cast<LinkButton *>(object))
        return new LinkAccessible(link);
    return nullptr;
}
} // namespace

namespace Accessibility {

void install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}

} // namespace Accessibility

/*
 * Keeps a per-serial cache of user-given names and places in front of the settings store. The
 * first lookup reads the whole store into the cache; later lookups touch only memory. A change is
 * cleaned, compared with the cache, written to the store, put in the cache and then announced.
 * Text passes through the same cleaning whether it was typed or read back, so the labels build on
 * cleaned names.
 */
#include "base/records/meter_names.h"

#include "base/settings_store.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <memory>

namespace {
constexpr char16_t kFirstStrongIsolate = u'\u2068';
constexpr char16_t kPopDirectionalIsolate = u'\u2069';
// A hand-edited store may hold anything: only this much of a text is looked at.
constexpr qsizetype kLongestText = 64 * 1024;

QString groupOf(const QString &serial) {
    return QStringLiteral("names/") + SettingsStore::keyOf(serial);
}

bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreakOrControl(char32_t c) {
    return QChar::category(c) == QChar::Other_Control || c == 0x2028 || c == 0x2029;
}
} // namespace

MeterNames &MeterNames::instance() {
    static MeterNames names;
    return names;
}

QString MeterNames::clean(const QString &text, int maxLength) {
    QString kept;
    const qsizetype end = std::min(text.size(), kLongestText);
    kept.reserve(end);
    for (qsizetype i = 0; i < end; ++i) {
        char32_t c = text.at(i).unicode();
        // A pair is joined so that the checks below see one code point: D83D DE00 becomes U+1F600.
        // A pair split by the length limit counts as a lone surrogate.
        if (QChar::isHighSurrogate(c) && i + 1 < end && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = QChar::ReplacementCharacter;
        }
        if (isBidiControl(c))
            continue;
        if (isLineBreakOrControl(c))
            c = u' ';
        if (QChar::requiresSurrogates(c)) {
            kept += QChar(QChar::highSurrogate(c));
            kept += QChar(QChar::lowSurrogate(c));
        } else {
            kept += QChar(char16_t(c));
        }
    }
    // Runs after controls have become spaces, so "A\n\nB" ends as "A B", and the length is
    // measured on the collapsed text.
    kept = kept.simplified();
    if (kept.size() <= maxLength)
        return kept;

    // Cut at the end of the last whole character that fits; a single character longer than
    // the room (a letter under a heap of accents) is cut at a code point.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, kept);
    // With room for 40 units and a letter at index 39 whose accent is at 40, position 40 is no
    // boundary and the cut moves back to 39.
    characters.setPosition(maxLength);
    qsizetype cut = characters.isAtBoundary() ? maxLength : characters.toPreviousBoundary();
    if (cut <= 0) {
        cut = maxLength;
        if (kept.at(cut - 1).isHighSurrogate())
            --cut;
    }
    kept.truncate(cut);
    // The cut may fall just after a space, which would otherwise stay at the end.
    return kept.trimmed();
}

QString MeterNames::label(const QString &serial, const QString &name) {
    return name.isEmpty() ? serial : name + QStringLiteral(" (") + serial + u')';
}

QString MeterNames::displayLabel(const QString &serial, const QString &name) {
    return name.isEmpty() ? serial : isolated(name) + QStringLiteral(" (") + serial + u')';
}

QString MeterNames::isolated(const QString &text) {
    return QChar(kFirstStrongIsolate) + text + QChar(kPopDirectionalIsolate);
}

QString MeterNames::labelOf(const QString &serial) const {
    return label(serial, of(serial).name);
}

QString MeterNames::displayLabelOf(const QString &serial) const {
    return displayLabel(serial, of(serial).name);
}

MeterName MeterNames::of(const QString &serial) const {
    load();
    return m_names.value(serial);
}

// Const because lookups trigger it; the cache members are mutable for this.
void MeterNames::load() const {
    if (m_loaded)
        return;
    m_loaded = true;
    const std::unique_ptr<QSettings> store = SettingsStore::open(m_storeFile);
    store->beginGroup(QStringLiteral("names"));
    const QStringList groups = store->childGroups();
    for (const QString &group : groups) {
        // Whatever was edited into the store by hand is cleaned as typed text is.
        const MeterName name{
            clean(store->value(group + QStringLiteral("/name")).toString(), kMaxNameLength),
            clean(store->value(group + QStringLiteral("/place")).toString(), kMaxPlaceLength)};
        if (!name.isEmpty())
            m_names.insert(SettingsStore::serialOf(group), name);
    }
}

void MeterNames::set(const QString &serial, const MeterName &typed) {
    const MeterName name{clean(typed.name, kMaxNameLength), clean(typed.place, kMaxPlaceLength)};
    // The lookup also loads the cache before it is changed below. Since cleaned text is compared,
    // retyping a name with extra spaces neither writes nor signals.
    if (of(serial) == name)
        return;
    const std::unique_ptr<QSettings> store = SettingsStore::open(m_storeFile);
    // Clears the meter's whole group first, so an emptied entry leaves no keys behind.
    store->remove(groupOf(serial));
    if (!name.isEmpty()) {
        store->setValue(groupOf(serial) + QStringLiteral("/name"), name.name);
        store->setValue(groupOf(serial) + QStringLiteral("/place"), name.place);
    }
    store->sync();
    if (name.isEmpty())
        m_names.remove(serial);
    else
        m_names.insert(serial, name);
    // Comes last, so a directly connected slot that asks for the name gets the new one.
    emit changed(serial);
}

// Only resets the state, without a signal; the next lookup reads the new store.
void MeterNames::useStoreFile(const QString &iniPath) {
    m_storeFile = iniPath;
    m_names.clear();
    m_loaded = false;
}

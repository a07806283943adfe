#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// What the user calls a meter, and where it is: the service knows meters by serial number only.
struct MeterName {
    QString name;
    QString place;

    bool isEmpty() const { return name.isEmpty() && place.isEmpty(); }
    friend bool operator==(const MeterName &, const MeterName &) = default;
};

// The names and places the user gave to meters, kept beside their limits in the platform's
// settings store (SettingsStore), per serial number. They are the user's own text: shown as
// it is, never as markup, on one line, at most kMaxNameLength (kMaxPlaceLength) UTF-16 code
// units long (a letter outside the Basic Multilingual Plane, or an emoji, counts two), and
// without the controls that would let right-to-left text move the serial number shown beside
// it.
class MeterNames final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeterNames)

public:
    static constexpr int kMaxNameLength = 40;
    static constexpr int kMaxPlaceLength = 60;

    static MeterNames &instance();

    MeterName of(const QString &serial) const;
    // Stores the name and place, cleaned; an empty one forgets the meter's.
    void set(const QString &serial, const MeterName &name);

    // Tests keep their names in an INI file of their own; an empty path goes back to the
    // platform's store. Drops what was read before.
    void useStoreFile(const QString &iniPath);

    // A text the user typed, made fit to show beside a serial number: bidirectional formatting
    // controls (embeddings, overrides, isolates and the marks) dropped, other control
    // characters and line breaks made spaces, runs of spaces made one, no space at either end,
    // a lone surrogate made U+FFFD, and cut to `maxLength` code units at the end of a whole
    // character (a letter with its accents stays whole where it fits).
    static QString clean(const QString &text, int maxLength);

    // How a meter is called in words (assistive technology, the console, files): "Obra Norte
    // (VSM-1001)", or its serial number alone when it has no name.
    static QString label(const QString &serial, const QString &name);
    QString labelOf(const QString &serial) const;
    // The same for the screen: the name is isolated (U+2068 ... U+2069), so that right-to-left
    // text in it neither moves the serial number nor turns the line's direction.
    static QString displayLabel(const QString &serial, const QString &name);
    QString displayLabelOf(const QString &serial) const;
    // A text of the user's isolated on its own, for a line it shares with others.
    static QString isolated(const QString &text);

signals:
    void changed(const QString &serial);

private:
    MeterNames() = default;
    void load() const;

    QString m_storeFile;
    mutable QHash<QString, MeterName> m_names;
    mutable bool m_loaded = false;
};

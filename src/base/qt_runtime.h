#pragma once

#include <QByteArray> // qstrcmp
#include <QtGlobal>

// Whether the Qt library loaded at run time is the very version this was built against. Code
// that leans on more than Qt's public API promises (its private classes, or what its TLS backend
// does inside) acts only then, and takes the public path otherwise: a later Qt 6 loads in place
// of this one without a complaint, laid out or behaving differently inside.
//
// VELMORA_ASSUME_OTHER_QT=1 in the environment makes every such place take the public path
// whatever Qt is loaded: to rule that code out in the field, and for the tests of that path.
namespace QtRuntime {

inline bool isBuildVersion() {
    return qstrcmp(qVersion(), QT_VERSION_STR) == 0 &&
           qEnvironmentVariableIntValue("VELMORA_ASSUME_OTHER_QT") == 0;
}

} // namespace QtRuntime

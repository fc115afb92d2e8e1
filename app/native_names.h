#pragma once

#include <QDir>
#include <QString>
#include <string>

namespace velmora {

// Names are passed on and shown as the system spells them: Qt's dialogs and
// drops give "/" on Windows too, and the converters' messages repeat the name.
inline std::string NativeUtf8(const QString& name) {
    return QDir::toNativeSeparators(name).toUtf8().toStdString();
}

inline QString NativeShown(const std::string& utf8Name) {
    return QDir::toNativeSeparators(QString::fromUtf8(utf8Name));
}

}  // namespace velmora

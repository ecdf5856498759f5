#pragma once

#include <QByteArray>
#include <QString>

namespace pelq::uuid {

// Name-based UUID (version 5, SHA-1) in the URL namespace, lower-case 8-4-4-4-12 text.
QString v5Url(const QByteArray &nameUtf8);
inline QString v5Url(const QString &name)
{
    return v5Url(name.toUtf8());
}

// Random UUID (version 4) from the system's secure random source.
QString v4();

}  // namespace pelq::uuid

#include "core/utils/uuid.h"

#include <QUuid>

namespace pelq::uuid {
namespace {

// The URL namespace of RFC 4122, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
const QUuid kUrlNamespace(0x6ba7b811, 0x9dad, 0x11d1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8);

}  // namespace

QString v5Url(const QByteArray &nameUtf8)
{
    return QUuid::createUuidV5(kUrlNamespace, nameUtf8).toString(QUuid::WithoutBraces);
}

QString v4()
{
    // Qt draws version 4 ids from the system's secure random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace pelq::uuid

#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace pelq::base64 {

// Strict standard base64: the alphabet A-Z a-z 0-9 + /, a length that is a multiple of 4,
// "=" only as one or two final padding characters. Anything else gives nothing.
std::optional<QByteArray> decode(QStringView text);

// The text with "=" appended up to the next multiple of 4 characters.
QString padded(QStringView text);

}  // namespace pelq::base64

#pragma once

#include "core/utils/json.h"

#include <QByteArray>
#include <QString>

namespace pelqctl {

// Standard output and error as UTF-8 text, one write per call.
void printLine(const QString &text);
void printJson(const pelq::Json &value);  // two-space indented
void printError(const QString &text);
// Everything on standard input, as bytes.
QByteArray readStandardInput();

}  // namespace pelqctl

/*
 * Carries text and bytes between the subcommands and the standard streams, with JSON going out
 * through the same line printer as plain text.
 */
#include "output.h"

#include <cstdio>
#include <iostream>
#include <iterator>

namespace pelqctl {

void printLine(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushed per line so that a reader on a pipe sees each state change as it happens.
    std::fflush(stdout);
}

void printJson(const pelq::Json &value)
{
    printLine(pelq::json::indented(value));
}

void printError(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QByteArray readStandardInput()
{
    // Blocks until end of input.
    std::string data{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return QByteArray::fromStdString(data);
}

}  // namespace pelqctl

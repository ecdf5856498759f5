#pragma once

#include <QString>
#include <exception>
#include <string>

namespace pelq {

// Every failure the user may see carries a kind and a message; what is shown is
// "kind: message", for example "Bad state: Ядро не найдено".
class AppError : public std::exception {
public:
    AppError(QString kind, QString message);

    const QString &kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    QString displayText() const { return m_kind + QStringLiteral(": ") + m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_kind;
    QString m_message;
    std::string m_what;
};

// Malformed input text (a link, a JSON document).
class FormatException : public AppError {
public:
    explicit FormatException(const QString &message) : AppError(QStringLiteral("FormatException"), message) {}
};

// A decoded value of the wrong type, for example a real number where an integer belongs.
class TypeError : public AppError {
public:
    explicit TypeError(const QString &message) : AppError(QStringLiteral("TypeError"), message) {}
};

// An operation that cannot go on in the current state; the connection side's failures.
class StateError : public AppError {
public:
    explicit StateError(const QString &message) : AppError(QStringLiteral("Bad state"), message) {}
};

// A platform store (preferences, secure store) refused an operation.
class StoreError : public AppError {
public:
    explicit StoreError(const QString &message) : AppError(QStringLiteral("StoreError"), message) {}
};

// The display text of any exception, for the places that catch everything.
QString displayTextOf(std::exception_ptr error);

}  // namespace pelq

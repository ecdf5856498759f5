#include "core/utils/app_error.h"

namespace pelq {
namespace {

// What the user reads when a failure came without words of its own (an empty platform error
// text, an empty exception message): never "Kind: " and nothing after it.
QString messageOrFallback(const QString &kind, QString message)
{
    if (!message.trimmed().isEmpty())
        return message;
    if (kind == u"FormatException")
        return QStringLiteral("Данные имеют неверный формат.");
    if (kind == u"TypeError")
        return QStringLiteral("Данные имеют неожиданный вид.");
    if (kind == u"Bad state")
        return QStringLiteral("Действие сейчас невозможно.");
    if (kind == u"StoreError")
        return QStringLiteral("Хранилище отказало в доступе.");
    if (kind.startsWith(u"HttpError"))
        return QStringLiteral("Сетевой запрос не удался.");
    if (kind == u"ProcessException")
        return QStringLiteral("Не удалось запустить процесс.");
    if (kind == u"FileSystemException")
        return QStringLiteral("Ошибка доступа к файлу.");
    return QStringLiteral("Неизвестная ошибка.");
}

}  // namespace

AppError::AppError(QString kind, QString message)
    : m_kind(std::move(kind)),
      m_message(messageOrFallback(m_kind, std::move(message))),
      m_what(displayText().toStdString())
{
}

QString displayTextOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.displayText();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what()).trimmed();
        return text.isEmpty() ? QStringLiteral("Неизвестная ошибка.") : text;
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка.");
    }
}

}  // namespace pelq

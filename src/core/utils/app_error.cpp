#include "core/utils/app_error.h"

namespace pelq {

AppError::AppError(QString kind, QString message)
    : m_kind(std::move(kind)), m_message(std::move(message)), m_what(displayText().toStdString())
{
}

QString displayTextOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.displayText();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace pelq

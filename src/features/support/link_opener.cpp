/*
 * Starts the system's handler for a link. Q_OS_WIN picks one of two openers at compile time, and
 * createSystemLinkOpener hands it out as the shared interface. Both catch everything and return
 * false, because an exception leaving a noexcept open would end the program.
 */
#include "features/support/link_opener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>

namespace pelq {
namespace {

#ifdef Q_OS_WIN
class CmdStartLinkOpener final : public LinkOpener {
public:
    bool open(const QUrl &link) noexcept override
    {
        try {
            const QString text = link.toString(QUrl::FullyEncoded);
            // cmd re-reads its command line: a link with its operators could run commands,
            // so only plain web links go through it.
            static const QRegularExpression safe(QStringLiteral(R"(^https?://[A-Za-z0-9._~:/?#@!$'()*+,;=%-]+$)"));
            // The match runs on the encoded form. A link with any scheme but http or https, such
            // as tg:, is refused here and never reaches cmd.
            if (!safe.match(text).hasMatch() || text.contains(u'&'))
                return false;
            // start reads a first quoted argument as a window title, so an empty one goes ahead of
            // the link. True means only that cmd was started.
            return QProcess::startDetached(QStringLiteral("cmd"),
                                           {QStringLiteral("/c"), QStringLiteral("start"), QString(), text});
        } catch (...) {
            return false;
        }
    }
};
#else
class DesktopLinkOpener final : public LinkOpener {
public:
    bool open(const QUrl &link) noexcept override
    {
        try {
            return link.isValid() && QDesktopServices::openUrl(link);
        } catch (...) {
            return false;
        }
    }
};
#endif

}  // namespace

std::shared_ptr<LinkOpener> createSystemLinkOpener()
{
#ifdef Q_OS_WIN
    return std::make_shared<CmdStartLinkOpener>();
#else
    return std::make_shared<DesktopLinkOpener>();
#endif
}

}  // namespace pelq

#pragma once

#include <QUrl>

#include <memory>

namespace pelq {

// Hands a link to the system's default handler (browser, Telegram client).
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Returns once the handler has been started; false when it could not be. Never throws.
    virtual bool open(const QUrl &link) noexcept = 0;
};

// Windows: "cmd /c start "" LINK" as an argument list; elsewhere the desktop's default
// handler (xdg-open or the portal).
std::shared_ptr<LinkOpener> createSystemLinkOpener();

}  // namespace pelq

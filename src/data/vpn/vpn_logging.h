#pragma once

#include <QLoggingCategory>

namespace pelq {

// The tunnel side: engine, core process, connection. Never log a share link or a secret.
Q_DECLARE_LOGGING_CATEGORY(lcVpn)

}  // namespace pelq

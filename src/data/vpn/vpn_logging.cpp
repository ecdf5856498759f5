#include "data/vpn/vpn_logging.h"

namespace pelq {

Q_LOGGING_CATEGORY(lcVpn, "pelq.vpn")

}  // namespace pelq

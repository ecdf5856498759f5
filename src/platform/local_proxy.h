#pragma once

namespace pelq {

// A local inbound of the core that the desktop's proxy settings can point at.
struct LocalProxy {
    enum class Kind { http, socks };
    Kind kind = Kind::http;
    int port = 0;

    bool operator==(const LocalProxy &) const = default;
};

}  // namespace pelq

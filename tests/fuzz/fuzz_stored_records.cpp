// Any text read back as the stored settings record or the cached server list gives the
// records or a type error, never a crash; what is read writes out again.
#include "core/utils/app_error.h"
#include "core/utils/json.h"
#include "domain/models/app_settings.h"
#include "domain/models/vpn_server.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<pelq::Json> document = pelq::json::tryParse(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    if (!document)
        return 0;
    try {
        if (document->is_object())
            (void)pelq::json::compact(pelq::AppSettings::fromJson(*document).toJson());
        if (document->is_array())
            (void)pelq::json::compact(pelq::serversToJson(pelq::serversFromJson(*document)));
    } catch (const pelq::AppError &) {
    }
    return 0;
}

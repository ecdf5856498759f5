#pragma once

#include "app/providers.h"
#include "core/utils/blocking_wait.h"
#include "data/storage/encrypted_server_cache.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"

#include <memory>

namespace pelq::test {

// The container on in-memory stores with a stored subscription and no automatic update, so
// nothing is fetched; the list comes from the cache and is loaded on return.
inline std::unique_ptr<AppProviders> containerWithCachedList(const VpnServerList &cached)
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    store->values.insert(
        QStringLiteral("pelq_settings_v1"),
        QStringLiteral("{\"autoUpdateSubscription\":false,\"subscriptionUrl\":\"https://127.0.0.1:1/sub\"}"));
    auto secureStore = std::make_shared<MemorySecureStore>();
    EncryptedServerCache cache(secureStore);
    blockingWait(cache.write(cached));
    auto providers = std::make_unique<AppProviders>(PlatformServices{.preferences = store, .secureStore = secureStore});
    blockingWait(providers->serversProvider().state().future());
    return providers;
}

}  // namespace pelq::test

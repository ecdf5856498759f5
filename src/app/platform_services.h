#pragma once

#include <memory>

namespace pelq {

class PreferenceStore;

// The outside world as the services see it. The program hands in the real backends;
// tests hand in fakes or stores in temporary folders.
struct PlatformServices {
    std::shared_ptr<PreferenceStore> preferences;
};

}  // namespace pelq

// Windows only: tells running programs that the Internet settings changed.
#include "platform/windows/windows_system_proxy.h"

#include <windows.h>

namespace pelq {

void notifyWinInetSettingsChanged()
{
    // The library is loaded at run time, so a system without it gets no notice and nothing else
    // fails.
    HMODULE wininet = LoadLibraryW(L"wininet.dll");
    if (!wininet)
        return;
    using SetOption = BOOL(WINAPI *)(void *, DWORD, void *, DWORD);
    const auto setOption = reinterpret_cast<SetOption>(GetProcAddress(wininet, "InternetSetOptionW"));
    if (setOption) {
        constexpr DWORD kSettingsChanged = 39;  // INTERNET_OPTION_SETTINGS_CHANGED
        constexpr DWORD kRefresh = 37;          // INTERNET_OPTION_REFRESH
        // The null handle addresses no single session. The change is announced first, then the
        // refresh makes WinINet read the settings again.
        setOption(nullptr, kSettingsChanged, nullptr, 0);
        setOption(nullptr, kRefresh, nullptr, 0);
    }
    FreeLibrary(wininet);
}

}  // namespace pelq

pragma Singleton
import QtQuick

// Where screens ask for a floating message; the shell's SnackBarHost shows them one after
// another.
QtObject {
    signal requested(string message, int durationMs)

    function show(message, durationMs) {
        requested(message, durationMs > 0 ? durationMs : 4000);
    }
}

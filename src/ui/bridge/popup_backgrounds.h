#pragma once

class QQuickWindow;

namespace pelq {

// The software renderer runs no shaders, so an item whose layer ends in a shader effect
// vanishes with it: the stock dialogs' Material shadow took the file dialog's whole
// background. Under that renderer, such layers in the window's popups are switched off
// as the popups appear; the items are drawn, without their shadows.
void keepPopupsVisibleWithoutShaders(QQuickWindow *window);

}  // namespace pelq

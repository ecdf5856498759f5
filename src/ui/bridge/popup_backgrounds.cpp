#include "ui/bridge/popup_backgrounds.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace pelq {
namespace {

// A popup's background whose layer ends in an effect (Material's shadow) is drawn plain.
void drawBackgroundWithoutEffect(QQuickItem *popupItem)
{
    auto *background = popupItem->property("background").value<QQuickItem *>();
    auto *layer = background ? background->property("layer").value<QObject *>() : nullptr;
    if (layer && layer->property("enabled").toBool() && layer->property("effect").value<QObject *>())
        layer->setProperty("enabled", false);
}

}  // namespace

void keepPopupsVisibleWithoutShaders(QQuickWindow *window)
{
    // graphicsApi() names the hardware API even when the software backend is chosen.
    if (QQuickWindow::sceneGraphBackend() != QLatin1String("software"))
        return;
    // Popups live in Qt Quick Controls' overlay, one of the window's top items. A popup made
    // late (the file dialog's) gives no sign when it joins, so each frame looks while any is
    // there; the software renderer draws on this thread.
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [window] {
        for (QQuickItem *top : window->contentItem()->childItems()) {
            if (!top->inherits("QQuickOverlay"))
                continue;
            for (QQuickItem *popupItem : top->childItems())
                drawBackgroundWithoutEffect(popupItem);
        }
    });
}

}  // namespace pelq

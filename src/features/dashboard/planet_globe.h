#pragma once

#include "features/dashboard/planet_geometry.h"
#include "features/dashboard/planet_painter.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqml.h>

#include <atomic>
#include <memory>

class QWindow;

namespace pelq {

// The dashboard's planet: turns to the chosen server and marks every located server. It
// reads only what the screen hands it (the list, the chosen server, the state name) and
// paints from the motion's clock, so frames it skips cost nothing and change nothing.
// Frames run only while the item is visible in a window that is neither hidden nor
// minimised.
class PlanetGlobe : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A pelq::VpnServerList.
    Q_PROPERTY(QVariant servers READ servers WRITE setServers NOTIFY serversChanged)
    // A pelq::VpnServer, or nothing for no server.
    Q_PROPERTY(QVariant chosenServer READ chosenServer WRITE setChosenServer NOTIFY chosenServerChanged)
    Q_PROPERTY(QString connectionState READ connectionState WRITE setConnectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QString labelFamily READ labelFamily WRITE setLabelFamily NOTIFY labelFamilyChanged)
    // The whole picture in the item's coordinates; empty for the item's own box. An item
    // over only the part that can be seen paints, and holds, only that part.
    Q_PROPERTY(QRectF canvas READ canvas WRITE setCanvas NOTIFY canvasChanged)
    // Milliseconds between frames while the planet is settled; a turn to a new server runs
    // at the display's pace.
    Q_PROPERTY(int frameInterval READ frameInterval WRITE setFrameInterval NOTIFY frameIntervalChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    // The longitude (degrees) that the turn, without drift or wobble, brings to the front.
    // Read by tests; they change with the clock, not by signal.
    Q_PROPERTY(double facingLongitude READ facingLongitude)
    Q_PROPERTY(QString focusedServerId READ focusedServerId)
    Q_PROPERTY(int framesPainted READ framesPainted)

public:
    explicit PlanetGlobe(QQuickItem *parent = nullptr);

    QVariant servers() const { return QVariant::fromValue(m_servers); }
    void setServers(const QVariant &servers);
    QVariant chosenServer() const;
    void setChosenServer(const QVariant &server);
    QString connectionState() const { return vpnConnectionStateName(m_state); }
    void setConnectionState(const QString &state);
    QString labelFamily() const { return m_labelFamily; }
    void setLabelFamily(const QString &family);
    QRectF canvas() const { return m_canvas; }
    void setCanvas(const QRectF &canvas);
    int frameInterval() const { return m_settledInterval; }
    void setFrameInterval(int ms);

    bool running() const { return m_ticker.isActive(); }
    double facingLongitude() const;
    QString focusedServerId() const;
    int framesPainted() const { return m_framesPainted.load(); }

    const planet::LocationList &locations() const { return m_locations; }

    void paint(QPainter *painter) override;

signals:
    void serversChanged();
    void chosenServerChanged();
    void connectionStateChanged();
    void labelFamilyChanged();
    void canvasChanged();
    void frameIntervalChanged();
    void runningChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    qint64 now() const { return m_elapsed.elapsed(); }
    planet::Frame frameNow() const;
    // The canvas set, or the item's own box.
    QRectF pictureCanvas() const;
    void inputsChanged();
    void updateRunning();
    void watchWindow(QQuickWindow *window);
    void tick();
    void pace();

    VpnServerList m_servers;
    std::optional<VpnServer> m_chosen;
    VpnConnectionState m_state = VpnConnectionState::disconnected;
    QString m_labelFamily;
    QRectF m_canvas;
    planet::LocationList m_locations;
    std::unique_ptr<planet::GlobeMotion> m_motion;
    planet::LayeredPlanetPainter m_painter;
    QElapsedTimer m_elapsed;
    QTimer m_ticker;
    int m_settledInterval = 100;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_windowVisibility;
    QMetaObject::Connection m_firstFrameWatch;
    // Counted on the render thread; under the software renderer, as each frame is handed to it.
    std::atomic<int> m_framesPainted = 0;
};

}  // namespace pelq

// Qt Quick tests of the shared controls and the shell's parts (tests/ui/qml), with the
// Pelq module and a program container behind its singletons.
#include "app/providers.h"
#include "memory_preference_store.h"
#include "program/scene_renderer.h"
#include "ui/bridge/pelq_app.h"
#include "ui/bridge/qml_context.h"

#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(PelqPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    // Before the test's window is made: the renderer the program would choose.
    void applicationAvailable() { pelq::chooseSceneRenderer(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (!m_providers) {
            m_providers = std::make_unique<pelq::AppProviders>(
                pelq::PlatformServices{.preferences = std::make_shared<pelq::test::MemoryPreferenceStore>()});
            m_app = std::make_unique<pelq::PelqApp>(*m_providers);
        }
        pelq::QmlContext::install(*engine, *m_providers, *m_app);
    }

private:
    std::unique_ptr<pelq::AppProviders> m_providers;
    std::unique_ptr<pelq::PelqApp> m_app;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_controls, Setup)
#include "tst_controls.moc"

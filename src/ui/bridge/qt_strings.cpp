/*
 * Answers Qt's lookups of a few dialog labels from a fixed table, by exact context and source
 * text, through a translator installed on the application.
 */
#include "ui/bridge/qt_strings.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstring>

namespace pelq {
namespace {

struct QtString {
    const char *context;
    const char *source;
    const char *russian;
};

// Context and source text as Qt Quick Dialogs' FileDialog.qml asks for them.
constexpr QtString kQtStrings[] = {
    {"FileDialog", "File name", "Имя файла"},
    {"FileDialog", "Filter", "Фильтр"},
};

class QtStringsTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    // No .qm file is loaded, so the base class would report empty and installTranslator() would
    // skip the LanguageChange event.
    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (!context || !sourceText)
            return {};
        for (const QtString &entry : kQtStrings) {
            if (std::strcmp(entry.context, context) == 0 && std::strcmp(entry.source, sourceText) == 0)
                return QString::fromUtf8(entry.russian);
        }
        // Null, not merely empty: Qt then asks the next translator and at last shows the source
        // text.
        return {};
    }
};

}  // namespace

void installQtStringsInRussian()
{
    static QtStringsTranslator *const translator = [] {
        // Needs a living application, which becomes the owner.
        auto *installed = new QtStringsTranslator(QCoreApplication::instance());
        QCoreApplication::installTranslator(installed);
        return installed;
    }();
    Q_UNUSED(translator);
}

}  // namespace pelq

#pragma once

#include <QByteArray>
#include <QList>

#include <initializer_list>
#include <utility>

namespace pelq::test {

// Sets environment variables (for the stand-in core and what it runs) and removes them
// again when it goes, or earlier with clear().
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> values)
    {
        for (const auto &[name, value] : values) {
            qputenv(name, value);
            m_names.append(name);
        }
    }
    ~ScopedEnvironment() { clear(); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    void clear()
    {
        for (const char *name : m_names)
            qunsetenv(name);
        m_names.clear();
    }

private:
    QList<const char *> m_names;
};

}  // namespace pelq::test

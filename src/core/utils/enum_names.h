#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

namespace pelq {

// An enumeration's one table of names, in the order its values are offered; both directions
// and the list of names are read from it.
template <typename Enum, std::size_t N>
class EnumNames {
public:
    constexpr explicit EnumNames(std::array<std::pair<Enum, const char *>, N> entries) : m_entries(entries) {}

    QString nameOf(Enum value) const
    {
        for (const auto &[candidate, name] : m_entries) {
            if (candidate == value)
                return QString::fromLatin1(name);
        }
        return {};
    }

    // Exact, case-sensitive match.
    std::optional<Enum> named(QStringView text) const
    {
        for (const auto &[candidate, name] : m_entries) {
            if (text == QLatin1StringView(name))
                return candidate;
        }
        return std::nullopt;
    }

    QStringList names() const
    {
        QStringList result;
        for (const auto &entry : m_entries)
            result.append(QString::fromLatin1(entry.second));
        return result;
    }

private:
    std::array<std::pair<Enum, const char *>, N> m_entries;
};

}  // namespace pelq

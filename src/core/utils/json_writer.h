#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringView>
#include <QVarLengthArray>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelq::json {

enum class Layout {
    compact,   // no white space
    indented,  // two spaces a level, "key": value
};

// Writes JSON text as compact() and indented() lay out a tree (nlohmann's dump, ensure_ascii
// off), straight into UTF-16, either from a tree or value by value: the readers write a
// profile per server, and building a tree only to write it costs more than the writing.
//
// Value by value: begin an object or array, give each member's key before its value, end
// it. Values given outside any container stand one after another with nothing between them,
// so a document can be put together from pieces (raw) and values written here.
class TextWriter {
public:
    // depth: how deep the first value stands in the document it will be part of (its first
    // line is not indented).
    explicit TextWriter(Layout layout, int depth = 0);
    ~TextWriter();

    TextWriter(const TextWriter &) = delete;
    TextWriter &operator=(const TextWriter &) = delete;

    void beginObject();
    void beginArray();
    void end();
    void key(std::string_view key);

    void text(QStringView text);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();
    // A whole tree, as one value.
    void value(const Json &json);
    // Text that stands as it is: a piece of a document written before.
    void raw(QStringView text);
    // The same standing as a value, separated from its neighbours as a value is.
    void rawValue(QStringView text);

    QString take() const;

private:
    void beforeValue();
    void open(char16_t open, char16_t close);
    void makeRoom(std::size_t count)
    {
        if (static_cast<std::size_t>(m_end - m_at) < count) [[unlikely]]
            grow(count);
    }
    void grow(std::size_t count);
    void put(char16_t c);
    void ascii(std::string_view text);
    template <typename Integer>
    void decimal(Integer value);
    void newLine(int depth);
    void string(std::string_view text);
    void quoted(QStringView text);
    void escape(char16_t c);

    int m_indent;
    int m_depth;
    // The closing characters of the containers begun and not ended.
    QVarLengthArray<char16_t, 8> m_closers;
    // The innermost container has no member yet.
    bool m_empty = false;
    // A key was written; its value follows without a separator.
    bool m_afterKey = false;
    std::u16string m_buffer;
    char16_t *m_at = nullptr;
    char16_t *m_end = nullptr;
};

}  // namespace pelq::json

/*
 * Parses JSON text into trees, reads typed members out of objects and writes trees or single
 * values as text. Parsing funnels through parseBytes, which turns nlohmann's errors into
 * FormatException; the typed readers share member for the lookup and throw TypeError on a
 * mismatch. Writing goes through TextWriter, which places UTF-16 units at m_at in a buffer
 * borrowed from the thread's t_scratch, so room must be made before a unit is stored. Its flags
 * and stack of closers choose commas and line breaks, so begin, key, value and end calls must
 * follow the nesting of the document.
 */
#include "core/utils/json.h"

#include "core/utils/app_error.h"
#include "core/utils/json_writer.h"
#include "core/utils/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace pelq {

std::string toStd(QStringView text)
{
    std::string bytes(std::size_t(text.size()), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // One byte per unit holds for ASCII alone; the first other unit drops the partial copy and
        // converts the whole text.
        if (c >= 0x80)
            return text.toUtf8().toStdString();
        bytes[std::size_t(i)] = char(c);
    }
    return bytes;
}

}  // namespace pelq

namespace pelq::json {
namespace {

QString typeName(const Json &value)
{
    return QString::fromLatin1(value.type_name());
}

[[noreturn]] void throwWrongType(const char *key, const char *expected, const Json &value)
{
    throw TypeError(QStringLiteral("\"%1\" must be %2, not %3")
                        .arg(QString::fromUtf8(key), QString::fromLatin1(expected), typeName(value)));
}

const Json *member(const Json &object, const char *key)
{
    // find on something other than an object just gives end(), so without this check a wrong
    // document would pass for a missing key.
    if (!object.is_object())
        throw TypeError(QStringLiteral("expected a JSON object, not %1").arg(typeName(object)));
    // Found by a view: its length, measured once, sets apart most keys without comparing them.
    const auto it = object.find(std::string_view(key));
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into object, so it is valid only while object lives unchanged.
    return &*it;
}

// The ASCII characters a JSON text holds as they are.
constexpr std::array<bool, 256> kWrittenAsIs = [] {
    std::array<bool, 256> asIs{};
    for (int c = 0x20; c < 0x80; ++c)
        asIs[c] = c != '"' && c != '\\';
    return asIs;
}();

// The text is written into a scratch buffer kept by the thread, and copied out once at the
// end: a string grown for each text would be allocated several times over and keep spare
// room while it is stored. A buffer grown for a big document (a whole cached list) is not
// kept for the thread.
constexpr std::size_t kKeptScratchSize = 1 << 20;
// Moved out while a writer lives; a second writer on the same thread meanwhile grows a buffer of
// its own.
thread_local std::u16string t_scratch;

QString write(const Json &value, Layout layout, int depth = 0)
{
    TextWriter writer(layout, depth);
    writer.value(value);
    return writer.take();
}

Json parseBytes(const std::string &text)
{
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &e) {
        throw FormatException(QString::fromUtf8(e.what()));
    } catch (const Json::out_of_range &) {
        // A number past what a double holds (1e400): the document is refused, not the program.
        throw FormatException(QStringLiteral("a number in the JSON text is out of range"));
    }
}

}  // namespace

Json parse(const QByteArray &text)
{
    return parseBytes(text.toStdString());
}

Json parse(const QString &text)
{
    return parseBytes(text.toStdString());
}

std::optional<Json> tryParse(const QByteArray &text)
{
    try {
        return parse(text);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

QString compact(const Json &value)
{
    return write(value, Layout::compact);
}

QString indented(const Json &value, int depth)
{
    return write(value, Layout::indented, depth);
}

std::optional<QString> optString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throwWrongType(key, "a string", *value);
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<bool> optBool(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        throwWrongType(key, "a boolean", *value);
    return value->get<bool>();
}

std::optional<qint64> optInteger(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    // The parser stores non-negative integers as unsigned, and get<qint64> would convert without a
    // check: 9223372036854775808 would come out negative. Hence the range test before the signed
    // case.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throwWrongType(key, "a 64-bit integer", *value);
        return static_cast<qint64>(number);
    }
    if (!value->is_number_integer())
        throwWrongType(key, "an integer", *value);
    return value->get<qint64>();
}

std::optional<int> optInt(const Json &object, const char *key)
{
    const auto number = optInteger(object, key);
    if (!number)
        return std::nullopt;
    // optInteger vouches for 64 bits only: 2147483648 passes there and is refused here instead of
    // being cut by the cast.
    if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        throw TypeError(QStringLiteral("\"%1\" is out of range").arg(QString::fromUtf8(key)));
    return static_cast<int>(*number);
}

std::optional<double> optNumber(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    // Integers pass too: 5 reads as 5.0, and past 2^53 the nearest double is given.
    if (!value->is_number())
        throwWrongType(key, "a number", *value);
    return value->get<double>();
}

std::optional<QStringList> optTextList(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throwWrongType(key, "a list", *value);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(value->size()));
    // Elements are not checked for type: [1, "a", null] gives "1", "a" and "null".
    for (const Json &element : *value)
        texts.append(scalarText(element));
    return texts;
}

QString requireString(const Json &object, const char *key)
{
    // A null value also ends in "is required", while a value of another type keeps the error
    // optString throws.
    auto text = optString(object, key);
    if (!text)
        throw TypeError(QStringLiteral("\"%1\" is required").arg(QString::fromUtf8(key)));
    return *text;
}

int requireInt(const Json &object, const char *key)
{
    const auto number = optInt(object, key);
    if (!number)
        throw TypeError(QStringLiteral("\"%1\" is required").arg(QString::fromUtf8(key)));
    return *number;
}

QString scalarText(const Json &value)
{
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    return compact(value);
}

TextWriter::TextWriter(Layout layout, int depth)
    : m_indent(layout == Layout::indented ? 2 : -1),
      m_depth(depth),
      m_buffer(std::move(t_scratch))
{
    // The string's size stands for the room there is, not for the text; the text ends at m_at. A
    // buffer handed back by an earlier writer is already at or near its capacity, so little or
    // nothing is filled here.
    m_buffer.resize(m_buffer.capacity());
    m_at = m_buffer.data();
    m_end = m_at + m_buffer.size();
}

TextWriter::~TextWriter()
{
    // The size counts char16_t units, so up to 2 MiB stays with the thread; a larger buffer is
    // freed with the writer.
    if (m_buffer.size() <= kKeptScratchSize)
        t_scratch = std::move(m_buffer);
}

QString TextWriter::take() const
{
    // Copies up to m_at without closing open containers, so each begin needs its end first. The
    // writer keeps its state and can go on.
    return QString(reinterpret_cast<const QChar *>(m_buffer.data()), m_at - m_buffer.data());
}

void TextWriter::beforeValue()
{
    // The exchange must run first: it uses up the key's mark even when the value stands in a
    // container. A value after a key, or outside all containers, gets no comma or line break.
    if (std::exchange(m_afterKey, false) || m_closers.isEmpty())
        return;
    // An element of an array.
    if (!std::exchange(m_empty, false))
        put(u',');
    newLine(m_depth);
}

void TextWriter::open(char16_t open, char16_t close)
{
    // Must come before the changes below, because the separator depends on the enclosing
    // container's state.
    beforeValue();
    put(open);
    m_closers.append(close);
    // One flag serves all depths: beforeValue or key has cleared it for the enclosing container,
    // and end leaves it false, since that container now has a member.
    m_empty = true;
    ++m_depth;
}

void TextWriter::beginObject()
{
    open(u'{', u'}');
}

void TextWriter::beginArray()
{
    open(u'[', u']');
}

void TextWriter::end()
{
    // Needs a container begun and not yet ended; the stack must not be empty here.
    const char16_t close = m_closers.back();
    m_closers.removeLast();
    // Lowered before the line break, so the closing character lines up with the line that opened
    // the container.
    --m_depth;
    // An empty container stays on one line as {} or [].
    if (!std::exchange(m_empty, false))
        newLine(m_depth);
    put(close);
}

void TextWriter::key(std::string_view key)
{
    if (!std::exchange(m_empty, false))
        put(u',');
    newLine(m_depth);
    string(key);
    put(u':');
    if (m_indent >= 0)
        put(u' ');
    m_afterKey = true;
}

void TextWriter::text(QStringView text)
{
    beforeValue();
    quoted(text);
}

void TextWriter::quoted(QStringView text)
{
    const std::size_t size = std::size_t(text.size());
    const char16_t *const units = text.utf16();
    makeRoom(2 + size);
    // Kept as an offset, because grow may move the buffer and leave a pointer dangling.
    const std::size_t start = std::size_t(m_at - m_buffer.data());
    *m_at++ = u'"';
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t c = units[i];
        // The last test leaves out 0xD800 to 0xDFFF, the surrogates, which need a look at their
        // neighbour.
        if (c >= 0x20 && c != u'"' && c != u'\\' && (c & 0xF800) != 0xD800) {
            *m_at++ = c;
        } else if ((c & 0xFC00) == 0xD800 && i + 1 < size && (units[i + 1] & 0xFC00) == 0xDC00) {
            // A surrogate pair, which UTF-8 carries unchanged.
            *m_at++ = c;
            *m_at++ = units[++i];
        } else if ((c & 0xF800) == 0xD800) {
            // Rare: a lone surrogate, written as the tree writer writes its UTF-8 form.
            m_at = m_buffer.data() + start;
            // toUtf8 replaces lone surrogates, so string gets valid UTF-8 and cannot lead back to
            // this branch.
            string(toStd(text));
            return;
        } else {
            // Six for the longest escape, then the units left and the closing quote. For a, line
            // feed, b the line feed is at i = 1 of 3, which asks for 6 + 1 + 1 = 8.
            makeRoom(6 + (size - i - 1) + 1);
            escape(c);
        }
    }
    *m_at++ = u'"';
}

template <typename Integer>
void TextWriter::decimal(Integer value)
{
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not looked at.
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    ascii(std::string_view(digits.data(), std::size_t(end - digits.data())));
}

void TextWriter::integer(std::int64_t value)
{
    beforeValue();
    decimal(value);
}

void TextWriter::boolean(bool value)
{
    beforeValue();
    ascii(value ? "true" : "false");
}

void TextWriter::null()
{
    beforeValue();
    ascii("null");
}

// A tree goes through the same calls as a document written value by value, so both have one
// layout.
void TextWriter::value(const Json &json)
{
    switch (json.type()) {
    case Json::value_t::object:
        beginObject();
        for (auto it = json.begin(); it != json.end(); ++it) {
            // key sets m_afterKey, which the value that follows clears, so the two must stay
            // paired in this order.
            key(it.key());
            value(it.value());
        }
        end();
        break;
    case Json::value_t::array:
        beginArray();
        for (const Json &element : json)
            value(element);
        end();
        break;
    case Json::value_t::string:
        beforeValue();
        // The tree holds UTF-8 already, so it goes to string directly and plain ASCII needs no
        // conversion to a QString first.
        string(json.get_ref<const std::string &>());
        break;
    case Json::value_t::boolean:
        boolean(json.get<bool>());
        break;
    case Json::value_t::number_integer:
        integer(json.get<std::int64_t>());
        break;
    // Kept apart from integer(), whose signed parameter would turn 18446744073709551615 into -1.
    case Json::value_t::number_unsigned:
        beforeValue();
        decimal(json.get<std::uint64_t>());
        break;
    case Json::value_t::null:
        null();
        break;
    // dump keeps the fraction of a whole number, so 6.0 is written as 6.0 and reads back as a real
    // number.
    default:
        // Real numbers: nlohmann's own shortest form.
        rawValue(fromStd(json.dump(-1, ' ', false, Json::error_handler_t::replace)));
        break;
    }
}

void TextWriter::rawValue(QStringView text)
{
    beforeValue();
    raw(text);
}

void TextWriter::raw(QStringView text)
{
    // Neither flag is read or changed, so commas around the piece are the caller's task.
    makeRoom(std::size_t(text.size()));
    m_at = std::copy(text.utf16(), text.utf16() + text.size(), m_at);
}

void TextWriter::grow(std::size_t count)
{
    const std::size_t used = std::size_t(m_at - m_buffer.data());
    // Doubling keeps repeated growth cheap, and the second term covers a large request or a tiny
    // buffer: with 10 units, 8 of them used and 5 wanted, max(20, 8 + 5 + 4096) gives 4109.
    m_buffer.resize(std::max(2 * m_buffer.size(), used + count + 4096));
    // resize may have moved the storage, so both pointers are set anew.
    m_at = m_buffer.data() + used;
    m_end = m_buffer.data() + m_buffer.size();
}

void TextWriter::put(char16_t c)
{
    makeRoom(1);
    *m_at++ = c;
}

void TextWriter::ascii(std::string_view text)
{
    makeRoom(text.size());
    // Each byte becomes one unit, which is right for ASCII only; other text has to go through
    // string.
    for (const char c : text)
        *m_at++ = static_cast<unsigned char>(c);
}

void TextWriter::newLine(int depth)
{
    // Also keeps the product below from going negative, which as a std::size_t would be a huge
    // count.
    if (m_indent < 0)
        return;
    const std::size_t spaces = std::size_t(depth * m_indent);
    makeRoom(1 + spaces);
    *m_at++ = u'\n';
    m_at = std::fill_n(m_at, spaces, u' ');
}

void TextWriter::string(std::string_view text)
{
    // Room for the text as it is and its quotes; an escape (at most six characters) makes
    // room for itself and the rest, so a long text never asks for six times its size.
    makeRoom(2 + text.size());
    const std::size_t start = std::size_t(m_at - m_buffer.data());
    *m_at++ = u'"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kWrittenAsIs[c]) {
            *m_at++ = c;
        } else if (c >= 0x80) {
            // Rare: the whole text is decoded and written again from its UTF-16 form.
            m_at = m_buffer.data() + start;
            // m_at is back at the start because both branches write the text anew with its own
            // quotes. The decoder refuses encoded surrogates, so quoted does not return here.
            const auto decoded = text::decodeUtf8(QByteArrayView(text.data(), qsizetype(text.size())));
            if (decoded)
                quoted(*decoded);
            else  // nlohmann's replacement of bad bytes, quotes included.
                raw(fromStd(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)));
            return;
        } else {
            makeRoom(6 + (text.size() - i - 1) + 1);
            escape(c);
        }
    }
    *m_at++ = u'"';
}

// Writes the escape of a control character, quote or backslash; room is made already.
void TextWriter::escape(char16_t c)
{
    const auto two = [&](char16_t second) {
        *m_at++ = u'\\';
        *m_at++ = second;
    };
    switch (c) {
    case u'"':
        two(u'"');
        break;
    case u'\\':
        two(u'\\');
        break;
    case u'\b':
        two(u'b');
        break;
    case u'\f':
        two(u'f');
        break;
    case u'\n':
        two(u'n');
        break;
    case u'\r':
        two(u'r');
        break;
    case u'\t':
        two(u't');
        break;
    default: {
        constexpr char16_t kHex[] = u"0123456789abcdef";
        for (const char16_t unit : {u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 0x0F]})
            *m_at++ = unit;
        break;
    }
    }
}

}  // namespace pelq::json

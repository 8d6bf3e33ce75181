#pragma once

#include <QString>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrow {

// A text that may be absent, used as std::optional<QString> is, in the size of one QString: the
// absent state is a null QString, and a present text is never null (a present empty text is
// held as a non-null empty one). A command history holds eleven of these in each of its events,
// a hundred thousand events at a time, so the eight bytes an optional adds count.
class OptionalText final {
public:
    using value_type = QString;

    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    OptionalText(const QString& text) : m_text(presentForm(text)) {}
    OptionalText(QString&& text) : m_text(presentForm(std::move(text))) {}
    OptionalText(const std::optional<QString>& text) : m_text(text ? presentForm(*text) : QString()) {}
    OptionalText(std::optional<QString>&& text) : m_text(text ? presentForm(std::move(*text)) : QString()) {}
    // Anything a QString is made from without a word (a QStringView's text, a literal).
    template <typename Text>
        requires(std::is_convertible_v<Text &&, QString> && !std::is_same_v<std::remove_cvref_t<Text>, QString> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, OptionalText> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, std::optional<QString>> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, std::nullopt_t>)
    OptionalText(Text&& text) : m_text(presentForm(QString(std::forward<Text>(text))))
    {
    }

    bool has_value() const noexcept { return !m_text.isNull(); }
    explicit operator bool() const noexcept { return has_value(); }

    // Only read access: a text changed in place to a null one would turn absent.
    const QString& operator*() const noexcept { return m_text; }
    const QString* operator->() const noexcept { return &m_text; }
    const QString& value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_text;
    }
    template <typename Fallback>
    QString value_or(Fallback&& fallback) const
    {
        return has_value() ? m_text : QString(std::forward<Fallback>(fallback));
    }
    // The text when present, else null.
    const QString* get() const noexcept { return has_value() ? &m_text : nullptr; }

    void reset() noexcept { m_text = QString(); }

    operator std::optional<QString>() const
    {
        return has_value() ? std::optional<QString>(m_text) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_text == b.m_text);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, const std::optional<QString>& b)
    {
        return a.has_value() == b.has_value() && (!b || a.m_text == *b);
    }
    friend bool operator==(const std::optional<QString>& a, const OptionalText& b) { return b == a; }
    friend bool operator!=(const OptionalText& a, const std::optional<QString>& b) { return !(a == b); }
    friend bool operator!=(const std::optional<QString>& a, const OptionalText& b) { return !(b == a); }
    // A present text equal to `text`, as std::optional compares with its value type.
    template <typename Text>
        requires(!std::is_same_v<std::remove_cvref_t<Text>, OptionalText> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, std::optional<QString>> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, std::nullopt_t> &&
                 requires(const QString& s, const Text& t) {
                     { s == t } -> std::convertible_to<bool>;
                 })
    friend bool operator==(const OptionalText& a, const Text& text)
    {
        return a.has_value() && a.m_text == text;
    }

private:
    static QString presentForm(QString text)
    {
        if (text.isNull()) {
            static const char16_t empty = 0;
            return QString::fromRawData(reinterpret_cast<const QChar*>(&empty), 0);
        }
        return text;
    }

    QString m_text;
};

} // namespace kestrow

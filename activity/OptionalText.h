#pragma once

#include <QString>

#include <atomic>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrow {

// A text that may be absent, used as std::optional<QString> is, in the size of a pointer: a
// present text is held in a block of its own that copies share (as QString shares its
// characters), an absent one is no block. A command history holds eleven of these in each of
// its events, a hundred thousand events at a time, and most of its texts repeat from line to
// line: a read hands every line that repeats a text the same block.
class OptionalText final {
public:
    using value_type = QString;

    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    OptionalText(const QString& text) : m_block(new Block{text}) {}
    OptionalText(QString&& text) : m_block(new Block{std::move(text)}) {}
    OptionalText(const std::optional<QString>& text) : m_block(text ? new Block{*text} : nullptr) {}
    OptionalText(std::optional<QString>&& text) : m_block(text ? new Block{std::move(*text)} : nullptr) {}
    // Anything a QString is made from without a word (a QStringView's text, a literal).
    template <typename Text>
        requires(std::is_convertible_v<Text &&, QString> && !std::is_same_v<std::remove_cvref_t<Text>, QString> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, OptionalText> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, std::optional<QString>> &&
                 !std::is_same_v<std::remove_cvref_t<Text>, std::nullopt_t>)
    OptionalText(Text&& text) : m_block(new Block{QString(std::forward<Text>(text))})
    {
    }

    OptionalText(const OptionalText& other) noexcept : m_block(other.m_block)
    {
        if (m_block)
            m_block->references.fetch_add(1, std::memory_order_relaxed);
    }
    OptionalText(OptionalText&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    OptionalText& operator=(const OptionalText& other) noexcept
    {
        OptionalText(other).swap(*this);
        return *this;
    }
    OptionalText& operator=(OptionalText&& other) noexcept
    {
        OptionalText(std::move(other)).swap(*this);
        return *this;
    }
    ~OptionalText() { release(); }

    bool has_value() const noexcept { return m_block != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    // Only read access: the text may be shared with other copies. An absent one reads as the
    // null text.
    const QString& operator*() const noexcept { return m_block ? m_block->text : absentText(); }
    const QString* operator->() const noexcept { return &**this; }
    const QString& value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_block->text;
    }
    template <typename Fallback>
    QString value_or(Fallback&& fallback) const
    {
        return has_value() ? m_block->text : QString(std::forward<Fallback>(fallback));
    }
    // The text when present, else null.
    const QString* get() const noexcept { return m_block ? &m_block->text : nullptr; }

    void reset() noexcept { OptionalText().swap(*this); }
    void swap(OptionalText& other) noexcept { std::swap(m_block, other.m_block); }

    operator std::optional<QString>() const
    {
        return has_value() ? std::optional<QString>(m_block->text) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b)
    {
        return a.m_block == b.m_block || (a.has_value() && b.has_value() && a.m_block->text == b.m_block->text);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, const std::optional<QString>& b)
    {
        return a.has_value() == b.has_value() && (!b || a.m_block->text == *b);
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
        return a.has_value() && a.m_block->text == text;
    }

private:
    struct Block {
        QString text;
        std::atomic<int> references{1};
    };

    static const QString& absentText() noexcept
    {
        static const QString none;
        return none;
    }

    void release() noexcept
    {
        if (m_block && m_block->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_block;
    }

    Block* m_block = nullptr;
};

} // namespace kestrow

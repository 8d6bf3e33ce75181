#pragma once

#include <QString>

#include <atomic>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrow {

namespace optionalTextDetail {

// The text in place, in the size of one QString: absent is the null QString, and a present
// text is never null (an empty one is held as a non-null empty text).
class InPlace final {
public:
    InPlace() noexcept = default;
    explicit InPlace(QString text) : m_text(std::move(text))
    {
        if (m_text.isNull()) {
            static const char16_t empty = 0;
            m_text = QString::fromRawData(reinterpret_cast<const QChar*>(&empty), 0);
        }
    }

    const QString* get() const noexcept { return m_text.isNull() ? nullptr : &m_text; }

private:
    QString m_text;
};

// The text in a block of its own that copies share (as QString shares its characters), in the
// size of a pointer: absent is no block.
class InBlock final {
public:
    InBlock() noexcept = default;
    explicit InBlock(QString text) : m_block(new Block{std::move(text)}) {}
    InBlock(const InBlock& other) noexcept : m_block(other.m_block)
    {
        if (m_block)
            m_block->references.fetch_add(1, std::memory_order_relaxed);
    }
    InBlock(InBlock&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    InBlock& operator=(InBlock other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~InBlock()
    {
        if (m_block && m_block->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_block;
    }

    const QString* get() const noexcept { return m_block ? &m_block->text : nullptr; }

private:
    struct Block {
        QString text;
        std::atomic<int> references{1};
    };
    Block* m_block = nullptr;
};

template <typename Text, typename Self>
concept TextLike = std::is_convertible_v<Text&&, QString> && !std::is_same_v<std::remove_cvref_t<Text>, QString> &&
                   !std::is_same_v<std::remove_cvref_t<Text>, Self> &&
                   !std::is_same_v<std::remove_cvref_t<Text>, std::optional<QString>> &&
                   !std::is_same_v<std::remove_cvref_t<Text>, std::nullopt_t>;

template <typename Text, typename Self>
concept ComparableText = !std::is_same_v<std::remove_cvref_t<Text>, Self> &&
                         !std::is_same_v<std::remove_cvref_t<Text>, std::optional<QString>> &&
                         !std::is_same_v<std::remove_cvref_t<Text>, std::nullopt_t> &&
                         requires(const QString& s, const Text& t) {
                             { s == t } -> std::convertible_to<bool>;
                         };

} // namespace optionalTextDetail

// A text that may be absent, used as std::optional<QString> is, smaller: a command history
// holds ten of these in each of its events, a hundred thousand events at a time. `Storage`
// holds the text (InPlace or InBlock) and tells whether there is one.
template <typename Storage>
class BasicOptionalText final {
public:
    using value_type = QString;

    BasicOptionalText() noexcept = default;
    BasicOptionalText(std::nullopt_t) noexcept {}
    BasicOptionalText(const QString& text) : m_storage(text) {}
    BasicOptionalText(QString&& text) : m_storage(std::move(text)) {}
    BasicOptionalText(const std::optional<QString>& text) : m_storage(text ? Storage(*text) : Storage()) {}
    BasicOptionalText(std::optional<QString>&& text) : m_storage(text ? Storage(std::move(*text)) : Storage()) {}
    // Anything a QString is made from without a word (a QStringView's text, a literal).
    template <typename Text>
        requires optionalTextDetail::TextLike<Text, BasicOptionalText>
    BasicOptionalText(Text&& text) : m_storage(QString(std::forward<Text>(text)))
    {
    }

    bool has_value() const noexcept { return get() != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    // Only read access: a text set to a null one in place would turn absent, and a text in a
    // block may be shared with other copies. An absent one reads as the null text.
    const QString& operator*() const noexcept
    {
        static const QString absent;
        const QString* text = get();
        return text ? *text : absent;
    }
    const QString* operator->() const noexcept { return &**this; }
    const QString& value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return **this;
    }
    template <typename Fallback>
    QString value_or(Fallback&& fallback) const
    {
        return has_value() ? **this : QString(std::forward<Fallback>(fallback));
    }
    // The text when present, else null.
    const QString* get() const noexcept { return m_storage.get(); }

    void reset() noexcept { m_storage = Storage(); }

    operator std::optional<QString>() const { return has_value() ? std::optional<QString>(**this) : std::nullopt; }

    friend bool operator==(const BasicOptionalText& a, const BasicOptionalText& b)
    {
        const QString* left = a.get();
        const QString* right = b.get();
        return left == right || (left && right && *left == *right);
    }
    friend bool operator==(const BasicOptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const BasicOptionalText& a, const std::optional<QString>& b)
    {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }
    friend bool operator==(const std::optional<QString>& a, const BasicOptionalText& b) { return b == a; }
    friend bool operator!=(const BasicOptionalText& a, const std::optional<QString>& b) { return !(a == b); }
    friend bool operator!=(const std::optional<QString>& a, const BasicOptionalText& b) { return !(b == a); }
    // A present text equal to `text`, as std::optional compares with its value type.
    template <typename Text>
        requires optionalTextDetail::ComparableText<Text, BasicOptionalText>
    friend bool operator==(const BasicOptionalText& a, const Text& text)
    {
        return a.has_value() && *a == text;
    }

private:
    Storage m_storage;
};

// The texts most lines of a history hold, which the findings detector reads of nearly every
// command, and those each line holds a text of its own for (a tool-use id): in place, one
// look-up away and no block of their own.
using OptionalText = BasicOptionalText<optionalTextDetail::InPlace>;
// The texts most lines leave out or repeat, read only for the few grants made in an agent's
// context: a pointer each, a repeated text's block shared by every line that holds it.
using CompactOptionalText = BasicOptionalText<optionalTextDetail::InBlock>;

} // namespace kestrow

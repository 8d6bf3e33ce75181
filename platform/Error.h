#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace kestrow {

// Root of every error Kestrow throws. Each component derives one type that carries its own
// enumeration case; message() is the fixed English text a caller may show or send back.
class Error : public std::exception {
public:
    explicit Error(QString message);
    ~Error() override = default;

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A component error: its enumeration case plus the text for that case.
template <typename Code>
class CodedError : public Error {
public:
    CodedError(Code code, QString message) : Error(std::move(message)), m_code(code) {}
    Code code() const noexcept { return m_code; }

private:
    Code m_code;
};

} // namespace kestrow

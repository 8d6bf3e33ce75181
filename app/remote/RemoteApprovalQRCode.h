#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kestrow {

// The pairing QR code: the text's UTF-8 bytes as a QR code of error-correction level M, each
// module 8 by 8 pixels, drawn without smoothing and fitted into the item, dark on white.
class RemoteApprovalQRCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)

public:
    static constexpr int kModuleScale = 8;

    explicit RemoteApprovalQRCode(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool valid() const { return m_size > 0; }

    // The modules of `text`, row by row (true: dark), and the side length; an empty list when no
    // code can be made.
    static std::vector<bool> modules(const QString& text, int& size);
    // The code as an image of 8 pixels per module, for the gallery and the tests; null when none.
    static QImage render(const QString& text);

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void validChanged();

private:
    QString m_text;
    std::vector<bool> m_modules;
    int m_size = 0;
};

} // namespace kestrow

#pragma once
// The strip above the shell's pages: 28 px high in orange while the device
// is offline, with a cloud-off icon and the offline text, and 0 px while
// online; the height moves over 300 ms on an ease-in-out curve.

#include <QEasingCurve>
#include <QWidget>

class QLabel;
class QVariantAnimation;
class ElidedLabel;

class OfflineBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;
    static constexpr int kDurationMs = 300;

    explicit OfflineBanner(QWidget* parent = nullptr);

    void setOffline(bool offline);
    bool isOffline() const { return offline_; }
    int targetHeight() const { return offline_ ? kHeight : 0; }
    static QEasingCurve curve();
    const QVariantAnimation* animation() const { return animation_; }
    // Texts follow the language.
    void retranslate();
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool offline_ = false;
    QVariantAnimation* animation_;
    QLabel* icon_;
    ElidedLabel* text_;
};

#pragma once
// A raised card holding one list row: a coloured icon, a bold title with a
// subtitle under it (each at most two lines), and at the end a trailing
// element or a trailing text. A tap runs the tap callback.

#include <QColor>
#include <QIcon>
#include <QWidget>
#include <functional>

class ElidedLabel;
class QLabel;

class ListCard : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString title;
        QString subtitle;
        QString trailingText;
        QIcon icon;
        QColor iconColor;
        QWidget* trailing = nullptr; // replaces the trailing text when given
        std::function<void()> onTap; // none: the card is not tappable
    };
    static constexpr int kIconSize = 24;

    explicit ListCard(Content content, QWidget* parent = nullptr);

    ElidedLabel* titleLabel() const { return title_; }
    ElidedLabel* subtitleLabel() const { return subtitle_; }
    QLabel* trailingLabel() const { return trailingText_; } // null with a trailing element
    QWidget* card() const { return card_; }
    QLabel* iconLabel() const { return icon_; }

signals:
    void tapped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* card_;
    QLabel* icon_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QLabel* trailingText_ = nullptr;
    std::function<void()> onTap_;
    bool pressed_ = false;
};

// The icon drawn in one colour (its shape kept, its colours replaced).
QPixmap tintedIcon(const QIcon& icon, const QColor& color, int size, qreal ratio = 1.0);

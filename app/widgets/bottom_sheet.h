#pragma once
// A modal sheet that rises from the bottom of a window over a dimmed
// layer. Its height is a share of the window's (start, smallest and
// largest given); its handle drags it without snapping, and dragging it to
// the smallest share, or tapping the dim layer, closes it.

#include <QWidget>

class QVBoxLayout;

class BottomSheet : public QWidget {
    Q_OBJECT
public:
    BottomSheet(QWidget* window, qreal initial = 0.5, qreal minimum = 0.3, qreal maximum = 0.85);

    // The content goes under the handle.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    QWidget* panel() const { return panel_; }
    QWidget* handle() const { return handle_; }
    qreal share() const { return share_; }
    // Moves the top edge by dy pixels (drag), within the shares.
    void dragBy(int dy);
    void endDrag();

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void place();

    qreal share_;
    qreal minimum_;
    qreal maximum_;
    QWidget* panel_;
    QWidget* handle_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    int dragY_ = -1;
};

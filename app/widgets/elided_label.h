#pragma once
// Plain text on at most a given number of lines, the last one cut with an
// ellipsis when the text does not fit.

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QWidget>

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), int maxLines = 1, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    int maxLines() const { return maxLines_; }
    void setColor(const QColor& color);
    // The lines as drawn at the given width (the last one with its ellipsis).
    QStringList layoutLines(int width) const;
    bool isElided(int width) const;
    // How many times any label has laid its text out (not taken from its cache).
    static int layoutsComputed();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QStringList computeLines(int width) const;

    QString text_;
    int maxLines_;
    QColor color_;
    // Lines by width: a layout pass asks for the height at a few widths many
    // times, and shaping the text each time is most of a list's relayout.
    mutable QHash<int, QStringList> linesByWidth_;
};

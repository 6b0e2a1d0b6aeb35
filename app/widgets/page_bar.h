#pragma once
// The bar over a page pushed on the navigator: a back button that pops the
// page, the title in white on the brand colour, and room for actions.

#include <QWidget>

class ElidedLabel;
class QHBoxLayout;
class QToolButton;

class PageBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    explicit PageBar(const QString& title, QWidget* parent = nullptr);

    QToolButton* backButton() const { return back_; }
    QString title() const;
    // A button at the end of the bar.
    void addAction(QToolButton* button);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QToolButton* back_;
    ElidedLabel* title_;
    QHBoxLayout* row_;
};

#pragma once
// The company logo in a square of the given size; a red error mark of the
// same size when the picture cannot be loaded.

#include <QImage>
#include <QWidget>

class AppLogo : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kAsset = "assets/pictures/logo.png";

    explicit AppLogo(int size, QWidget* parent = nullptr);
    bool hasPicture() const { return !picture_.isNull(); }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int size_;
    QImage picture_;
};

#include "app_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app_theme.h"

namespace {

// Covers a window with the modal barrier's dim colour and keeps its size.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget* window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeColor::scrim()); }
};

QPainterPath cardPath(const QRectF& r)
{
    QPainterPath path;
    path.addRoundedRect(r, AppTheme::kDialogRadius, AppTheme::kDialogRadius);
    return path;
}

} // namespace

AppDialog::AppDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, false);
}

AppDialog::~AppDialog() { dropScrim(); }

void AppDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window) return;
    if (!scrim_) {
        scrim_ = new Scrim(window);
        scrim_->show();
        scrim_->raise();
    }
    adjustSize();
    const QPoint centre = window->mapToGlobal(window->rect().center());
    move(centre - QPoint(width() / 2, height() / 2));
}

void AppDialog::hideEvent(QHideEvent* event)
{
    dropScrim();
    QDialog::hideEvent(event);
}

void AppDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Shaped without needing a compositor for transparency.
    setMask(QRegion(cardPath(QRectF(rect())).toFillPolygon().toPolygon()));
}

void AppDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = AppTheme::current().scheme;
    p.setPen(QPen(s.outlineVariant, 1));
    p.setBrush(s.surfaceContainer);
    p.drawPath(cardPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

void AppDialog::dropScrim()
{
    if (scrim_) scrim_->deleteLater();
    scrim_.clear();
}

void addDialogAnswers(QVBoxLayout* column, const QList<QPushButton*>& answers)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* answer : answers) {
        answer->setProperty("variant", QStringLiteral("text"));
        row->addWidget(answer);
    }
    column->addLayout(row);
}

/*
 * Shows a warning with two buttons and reports the choice as the dialog's result: reset_ accepts,
 * cancel_ rejects. Nothing is reset here, so the caller has to act on an accepted result. The
 * texts are translated once, in the constructor, so a dialog already built keeps its language.
 */
#include "active_session_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

ActiveSessionDialog::ActiveSessionDialog(QWidget* parent)
    : AppDialog(parent),
      cancel_(new QPushButton(translate(QStringLiteral("cancel_btn")))),
      reset_(new QPushButton(translate(QStringLiteral("reset_session_btn"))))
{
    setObjectName(QStringLiteral("ActiveSessionDialog"));
    setWindowTitle(translate(QStringLiteral("err_active_session_title")));
    setMinimumWidth(420);
    setMaximumWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addWidget(plainLabel(translate(QStringLiteral("err_active_session_title")), StyleRole::DialogTitle, this));
    QLabel* body = plainLabel(translate(QStringLiteral("err_active_session_msg")), this);
    body->setWordWrap(true);
    column->addWidget(body);

    auto* box = new QFrame(this);
    box->setProperty("role", QStringLiteral("noteBox"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    // Top alignment keeps the glyph beside the hint's first line when the hint wraps; the hint's
    // stretch of 1 gives it the rest of the width.
    row->addWidget(glyphLabel(Glyph::Warning, StatusColors::warning(), 22, box), 0, Qt::AlignTop);
    QLabel* hint = plainLabel(translate(QStringLiteral("session_reset_hint")), 12, false, box);
    hint->setWordWrap(true);
    row->addWidget(hint, 1);
    column->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_->setProperty("variant", QStringLiteral("text"));
    reset_->setIcon(glyphIcon(Glyph::Restart, ThemeColor::onColor(), 18));
    setStyleRole(reset_, StyleRole::AccentButton);
    setTone(reset_, Tone::Warning);
    buttons->addWidget(cancel_);
    buttons->addWidget(reset_);
    // The two buttons were made without a parent; joining the dialog's layout here makes the
    // dialog their parent and owner.
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(reset_, &QPushButton::clicked, this, &QDialog::accept);
}

#include "about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/product_contacts.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "core/url_opener.h"
#include "widgets/app_logo.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

namespace {

// A link that cannot be opened does nothing.
QCoro::Task<void> openWhenPossible(QString address)
{
    const bool possible = co_await url_opener::canOpen(address);
    if (possible) co_await url_opener::open(address);
}

QPushButton* linkRow(Glyph glyph, const QString& text, const QString& address, QWidget* parent)
{
    auto* button = new QPushButton(glyphIcon(glyph, StatusColors::info(), 20), text, parent);
    button->setProperty("variant", QStringLiteral("text"));
    setTone(button, Tone::Info);
    button->setCursor(Qt::PointingHandCursor);
    // The address is captured by value, because the click comes long after linkRow has returned
    // and its reference parameter has ended.
    QObject::connect(button, &QPushButton::clicked, button, [address] { startDetached(openWhenPossible(address)); });
    return button;
}

} // namespace

// QUrl puts the address together, so characters that are not allowed in a link are encoded.
QString AboutDialog::mailAddress()
{
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(contactEmailAddress());
    return mail.toString();
}

AboutDialog::AboutDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("Korvane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* title = new QHBoxLayout;
    title->setSpacing(12);
    title->addWidget(new AppLogo(40, this));
    title->addWidget(plainLabel(QStringLiteral("Korvane"), StyleRole::DialogTitle, this), 1);
    column->addLayout(title);

    column->addWidget(plainLabel(
        translate(QStringLiteral("version_label")) + QLatin1Char(' ') + QString::fromLatin1(kVersion), 11, true, this));
    auto* contact = plainLabel(translate(QStringLiteral("contact_us")), StyleRole::Muted, this);
    // font() gives the label's current font; a changed copy has to be set again for the bold to
    // show.
    QFont bold = contact->font();
    bold.setBold(true);
    contact->setFont(bold);
    column->addWidget(contact);

    mail_ = linkRow(Glyph::Mail, contactEmailAddress(), mailAddress(), this);
    website_ = linkRow(Glyph::Language, websiteHost(), websiteAddress(), this);
    social_ = linkRow(Glyph::Groups, socialHandle(), socialProfileAddress(), this);
    // Left alignment keeps each button at its own width, so the empty space beside the text is not
    // clickable.
    for (QPushButton* link : {mail_, website_, social_}) column->addWidget(link, 0, Qt::AlignLeft);

    auto* copyright = plainLabel(translate(QStringLiteral("copyright_text")), StyleRole::Hint, this);
    copyright->setWordWrap(true);
    column->addWidget(copyright);

    close_ = new QPushButton(translate(QStringLiteral("close")), this);
    addDialogAnswers(column, {close_});
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns at once, as open() does not wait for an answer. The dialog deletes itself when closed,
// so the returned pointer must not be used after that.
AboutDialog* showAboutDialog(QWidget* screen)
{
    auto* dialog = new AboutDialog(screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

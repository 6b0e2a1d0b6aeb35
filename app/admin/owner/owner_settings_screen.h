/*
 * Declares a live card for the version record and the settings screen that hosts it. The card
 * keeps what the last snapshot gave it, exposes it through const accessors and passes the record
 * along in editRequested. The screen holds the editing rules and hands logout and language changes
 * to callbacks set by its owner.
 */
#pragma once
// The platform owner's settings tab: the version record's card, language,
// theme, about and logout. The screen keeps no state of its own.

#include <QFrame>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/cloud_database.h"
#include "version_editor.h"

class ListCard;
class QLabel;
class QPushButton;
class SessionModel;
class ThemeModeChooser;

// Follows app_config/version_control live.
class VersionControlCard : public QFrame {
    Q_OBJECT
public:
    explicit VersionControlCard(QWidget* parent = nullptr);
    bool isRequired() const { return required_; }
    QString minText() const;
    QString latestText() const;
    QLabel* badge() const { return badge_; }
    QPushButton* editButton() const { return edit_; }
    // The field map of the latest snapshot; none while no record exists.
    const std::optional<QVariantMap>& record() const { return record_; }
    bool isLoaded() const { return loaded_; }
signals:
    // The record travels as an optional, so the receiver can tell an absent record from one with
    // fields.
    void editRequested(const std::optional<QVariantMap>& record);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // This overload hides QWidget::show() for calls made through a VersionControlCard.
    void show(const DocumentSnapshot& snapshot);
    // Held as a member, so the subscription's handle lives as long as the card.
    ListenerRegistration registration_;
    std::optional<QVariantMap> record_;
    bool required_ = false;
    // An empty record_ alone cannot tell a missing record from a snapshot that has yet to arrive.
    bool loaded_ = false;
    QLabel* badge_;
    QLabel* min_;
    QLabel* latest_;
    QPushButton* edit_;
};

class OwnerSettingsScreen : public QWidget {
    Q_OBJECT
public:
    OwnerSettingsScreen(SessionModel* session, VersionRules rules, QWidget* parent = nullptr);

    // Both callbacks start empty; the owner of the screen assigns them after construction.
    std::function<void()> onLogout;
    std::function<void(const QString& languageCode)> onLanguageChanged;

    void toggleLanguage();
    VersionControlCard* versionCard() const { return card_; }
    ListCard* languageTile() const { return language_; }
    ThemeModeChooser* themeChooser() const { return theme_; }
    ListCard* aboutTile() const { return about_; }
    ListCard* logoutTile() const { return logout_; }

private:
    VersionRules rules_;
    VersionControlCard* card_;
    ListCard* language_;
    ThemeModeChooser* theme_;
    ListCard* about_;
    ListCard* logout_;
};

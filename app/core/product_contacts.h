#pragma once
// Where people reach the makers of the product: the addresses shown by the
// about dialog and the privacy policy, kept in one place.

#include <QString>

QString contactEmailAddress();
QString websiteAddress();       // the full address the website link opens
QString websiteHost();          // the host name shown for it
QString socialHandle();         // as shown, with its "@"
QString socialProfileAddress(); // the profile page the handle opens

#pragma once
// Where people reach the makers of the product: the addresses shown by the
// about dialog and the privacy policy, and the download page the version
// editor starts with, kept in one place.

#include <QString>

QString contactEmailAddress();
QString websiteAddress();       // the full address the website link opens
QString websiteHost();          // the host name shown for it
QString socialHandle();         // as shown, with its "@"
QString socialProfileAddress(); // the profile page the handle opens
// Where the update prompt sends people unless the version record says otherwise.
QString defaultDownloadAddress();

/*
 * Gives fixed contact texts; the download address is built from the website address and follows
 * it, while the host name is a separate literal to keep in step.
 */
#include "product_contacts.h"

QString contactEmailAddress() { return QStringLiteral("destek@korvane.app"); }
QString websiteAddress() { return QStringLiteral("https://korvane.app"); }
QString websiteHost() { return QStringLiteral("korvane.app"); }
QString socialHandle() { return QStringLiteral("@korvaneapp"); }
QString socialProfileAddress() { return QStringLiteral("https://instagram.com/korvaneapp"); }
QString defaultDownloadAddress() { return websiteAddress() + QStringLiteral("/indir"); }

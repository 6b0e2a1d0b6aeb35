/*
 * Loads the scan settings over the defaults of ScanSettings, saves them key by key, and turns the
 * report time's text into a QTime. Loading and saving must use the same keys and value types, or a
 * saved setting reads back as its default.
 */
#include "scan_settings.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/preferences.h"

namespace {

bool isClockTime(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    return pattern.match(text).hasMatch();
}

} // namespace

QTime dailyReportTimeOf(const QString& text)
{
    constexpr int kDefaultHour = 19;
    const QStringList parts = text.split(QLatin1Char(':'));
    bool ok = false;
    // Hour and minute fall back separately: "25:30" gives 19:30, "7:5" gives 07:05, and an empty
    // text gives 19:00.
    int hour = parts.value(0).trimmed().toInt(&ok);
    if (!ok || hour < 0 || hour > 23) hour = kDefaultHour;
    int minute = parts.size() > 1 ? parts.at(1).trimmed().toInt(&ok) : 0;
    if (parts.size() < 2 || !ok || minute < 0 || minute > 59) minute = 0;
    return QTime(hour, minute);
}

ScanSettings loadScanSettings(const Preferences& prefs)
{
    ScanSettings s;
    s.soundOn = prefs.getBool(QStringLiteral("ses_efekti")).value_or(s.soundOn);
    s.vibrationOn = prefs.getBool(QStringLiteral("titresim")).value_or(s.vibrationOn);
    s.blockDuplicates = prefs.getBool(QStringLiteral("mukerrer_engelle")).value_or(s.blockDuplicates);
    s.qrSupport = prefs.getBool(QStringLiteral("qr_kod_destegi")).value_or(s.qrSupport);
    // The range is tested before the narrowing to int. A value outside it is dropped, not clamped:
    // 60001 leaves the default 800.
    if (const auto ms = prefs.getInt(QStringLiteral("debounce_ms"));
        ms && *ms >= 0 && *ms <= ScanSettings::kMaxDebounceMs)
        s.debounceMs = int(*ms);
    s.dailyReportOn = prefs.getBool(QStringLiteral("daily_report_enabled")).value_or(s.dailyReportOn);
    if (const auto time = prefs.getString(QStringLiteral("daily_report_time")); time && isClockTime(*time))
        s.dailyReportTime = *time;
    return s;
}

bool saveScanSettings(const ScanSettings& s, Preferences& prefs)
{
    bool ok = prefs.setBool(QStringLiteral("ses_efekti"), s.soundOn);
    // The setter stands left of "&& ok" so that it runs even after an earlier failure; the other
    // way round, one failed key would skip all that follow.
    ok = prefs.setBool(QStringLiteral("titresim"), s.vibrationOn) && ok;
    ok = prefs.setBool(QStringLiteral("mukerrer_engelle"), s.blockDuplicates) && ok;
    ok = prefs.setBool(QStringLiteral("qr_kod_destegi"), s.qrSupport) && ok;
    ok = prefs.setInt(QStringLiteral("debounce_ms"), s.debounceMs) && ok;
    ok = prefs.setBool(QStringLiteral("daily_report_enabled"), s.dailyReportOn) && ok;
    ok = prefs.setString(QStringLiteral("daily_report_time"), s.dailyReportTime) && ok;
    return ok;
}

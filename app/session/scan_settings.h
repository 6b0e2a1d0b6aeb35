#pragma once
// The seven scan preferences of the device, copied into the controller at
// its start and written back by the settings screen after each change.
// A value of another type than written, or out of its range, reads as its
// default.

#include <QString>
#include <QTime>

class Preferences;

struct ScanSettings {
    bool soundOn = true;
    bool vibrationOn = true;
    bool blockDuplicates = true;
    bool qrSupport = false;
    int debounceMs = 800; // minimum interval between camera scans, 0..60,000
    bool dailyReportOn = false;
    QString dailyReportTime = QStringLiteral("19:00"); // "HH:mm"

    static constexpr int kMaxDebounceMs = 60000;
    bool operator==(const ScanSettings&) const = default;
};

// The daily report's time from its "HH:mm" text: the hour 19 when it does
// not parse or lies outside 0-23, the minute 0 when absent, unparsable or
// outside 0-59.
QTime dailyReportTimeOf(const QString& text);

ScanSettings loadScanSettings(const Preferences& prefs);
// In the order "ses_efekti", "titresim", "mukerrer_engelle", "qr_kod_destegi",
// "debounce_ms", "daily_report_enabled", "daily_report_time". False when
// the file could not be written.
bool saveScanSettings(const ScanSettings& settings, Preferences& prefs);

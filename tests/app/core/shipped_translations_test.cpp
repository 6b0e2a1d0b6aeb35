/*
 * Holds the two language tables in the source tree, Turkish and English, to the keys and
 * placeholders listed here. The first three tests parse the JSON themselves through shippedTable,
 * so that no fallback from one language to the other can hide a missing text; textKeys and
 * placeholdersOf cut a table down to what is compared. The last test takes the same files through
 * loadTranslations and looks texts up as the program does. All of them need KORVANE_SOURCE_DIR to
 * name the source tree. A key added to a table must also be added to one of the lists, and a key
 * taken out must leave both places.
 */
#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/preferences.h"
#include "core/translations.h"
#include "engine/asset_bundle.h"

namespace {

// Every key the screens look up.
const char* const kSystemKeys[] = {
    "account_approved_title",
    "account_delete_confirm_hint",
    "account_delete_progress",
    "account_delete_success",
    "account_delete_title",
    "account_delete_warning",
    "account_delete_wrong_input",
    "account_rejected_msg",
    "account_rejected_title",
    "add_staff_btn",
    "add_staff_title",
    "already_open_msg",
    "already_open_title",
    "app_name",
    "backup_error",
    "backup_file_invalid",
    "backup_in_progress",
    "backup_last_date",
    "backup_never",
    "backup_no_file_selected",
    "backup_now_btn",
    "backup_other_company",
    "backup_progress_checking",
    "backup_progress_parsing",
    "backup_progress_products",
    "backup_progress_saving",
    "backup_progress_selecting",
    "backup_progress_transactions",
    "backup_progress_writing",
    "backup_restore_btn",
    "backup_restore_confirm_msg",
    "backup_restore_confirm_title",
    "backup_restore_done",
    "backup_restore_result",
    "backup_restore_skipped",
    "backup_save_dialog",
    "backup_subtitle",
    "backup_success",
    "backup_title",
    "backup_warning_msg",
    "backup_warning_title",
    "barcode",
    "bulk_no_new_products",
    "cancel",
    "cancel_btn",
    "category",
    "change_password",
    "clean_old_logs",
    "clean_old_logs_tooltip",
    "cleaning_logs",
    "close",
    "company_name_label",
    "confirm_delete_msg",
    "confirm_delete_records",
    "confirm_delete_staff",
    "confirm_delete_title",
    "confirm_new_password",
    "contact_us",
    "copied",
    "copyright_text",
    "current_password",
    "daily_report",
    "daily_report_desc",
    "data_management",
    "definitions",
    "delete",
    "delete_all_btn",
    "delete_all_definitions",
    "delete_all_definitions_desc",
    "delete_all_transactions",
    "delete_all_transactions_desc",
    "delete_btn",
    "delete_file_msg",
    "delete_file_title",
    "download_template",
    "edit",
    "edit_product",
    "email",
    "email_verify_btn",
    "email_verify_hint",
    "email_verify_msg",
    "email_verify_resend",
    "email_verify_resent",
    "email_verify_title",
    "empty_inventory",
    "err_active_session_msg",
    "err_active_session_title",
    "err_already_exists",
    "err_barcode_undefined_shipment",
    "err_email_already_in_use",
    "err_exceeds_shipment",
    "err_invalid_credential",
    "err_invalid_email",
    "err_network",
    "err_not_in_shipment",
    "err_session_invalid",
    "err_too_many_requests",
    "err_unknown",
    "err_user_not_found",
    "err_weak_password",
    "err_wrong_destination",
    "err_wrong_password",
    "error_dup",
    "error_prefix",
    "failed_transactions_clear",
    "failed_transactions_clear_confirm",
    "failed_transactions_cleared",
    "failed_transactions_empty",
    "failed_transactions_enqueued_at",
    "failed_transactions_failed_at",
    "failed_transactions_subtitle",
    "failed_transactions_title",
    "fill_all",
    "fill_all_fields",
    "forgot_pass",
    "help_title",
    "inv_all_categories",
    "inv_all_records",
    "inv_barcode_count",
    "inv_copy_all",
    "inv_critical_stock",
    "inv_filter_critical",
    "inv_filter_in_stock",
    "inv_filter_out_stock",
    "inv_full_barcodes",
    "inv_in_stock",
    "inv_no_results",
    "inv_no_transactions",
    "inv_partial_total",
    "inv_product_code",
    "inv_results_found",
    "inv_total_products",
    "inv_total_stock",
    "inv_zero_stock",
    "inventory",
    "label_invalid_code",
    "lang_select",
    "load_more",
    "log_backup",
    "log_count",
    "log_logout",
    "log_staff_add",
    "log_staff_delete",
    "logging_in_wait",
    "login_btn",
    "login_title",
    "logout",
    "logs_cleaned_suffix",
    "manager",
    "menu_about",
    "menu_help",
    "min_stock_threshold",
    "min_stock_threshold_hint",
    "msg_daily_report",
    "msg_new_registration",
    "msg_offline_saving",
    "msg_online_syncing",
    "msg_product_sync_error",
    "msg_queue_failed",
    "new_password",
    "no_permission",
    "no_records",
    "no_transactions",
    "nothing_to_delete",
    "notif_daily_report_title",
    "notification_load_error",
    "offline_queue_saved",
    "offline_sync_done",
    "ok_logout_btn",
    "panel",
    "password",
    "password_changed_success",
    "password_label",
    "password_min_length",
    "password_too_short",
    "password_verify_msg",
    "password_verify_title",
    "passwords_dont_match",
    "pending_approval_msg",
    "personnel",
    "privacy_policy_title",
    "process",
    "process_type",
    "product_name",
    "rebuild_summaries_done",
    "rebuild_summaries_failed",
    "rebuild_summaries_running",
    "rebuild_summaries_starting",
    "rebuild_summaries_timeout",
    "rebuild_summaries_waiting",
    "rebuild_summaries_warning",
    "recent_activities",
    "records_count",
    "register_title",
    "registration_cancelled",
    "reject_btn",
    "reject_dialog_msg",
    "reject_dialog_title",
    "rejection_success",
    "remember_me",
    "report_time",
    "reset_session_btn",
    "ret_proceed_btn",
    "ret_undefined_msg",
    "ret_undefined_title",
    "return_photo_btn",
    "return_photo_selected",
    "return_reason_hint",
    "return_reason_title",
    "review_mode",
    "save",
    "save_btn",
    "scan_barcode",
    "scan_speed_fast",
    "scan_speed_slow",
    "search",
    "search_file",
    "search_inventory",
    "session_overridden_msg",
    "session_reset_hint",
    "session_reset_success",
    "settings",
    "settings_company",
    "settings_company_edit",
    "settings_company_hint",
    "settings_dup",
    "settings_qr_support",
    "settings_qr_support_desc",
    "settings_rebuild_summaries",
    "settings_rebuild_summaries_desc",
    "settings_scan_speed",
    "settings_sound",
    "settings_sync_desc",
    "settings_sync_stocks",
    "staff",
    "staff_active",
    "staff_deleted",
    "staff_email_label",
    "staff_passive",
    "start_btn",
    "start_process",
    "success_add",
    "success_template_download",
    "success_update",
    "super_admin",
    "switch_login",
    "switch_register",
    "sync_calculating",
    "system_health",
    "system_logs",
    "theme_dark",
    "theme_light",
    "theme_mode",
    "theme_system",
    "total_products",
    "total_transactions",
    "total_users",
    "type_count",
    "type_purchase",
    "type_return",
    "type_shipment",
    "undefined_product",
    "unknown_operation",
    "upload_excel",
    "verify_btn",
    "version_current_app",
    "version_edit_btn",
    "version_forced",
    "version_forced_desc",
    "version_label",
    "version_latest",
    "version_latest_help",
    "version_latest_label",
    "version_management",
    "version_min",
    "version_min_help",
    "version_min_label",
    "version_msg_en",
    "version_msg_tr",
    "version_not_set",
    "version_optional",
    "version_required",
    "version_saved",
    "version_settings",
    "version_tech_features",
    "version_url_label",
    "warning_large_image",
    "return_photo_offline",
    "return_photo_timeout",
    "return_photo_unreadable",
    "return_photo_too_large",
    "wrong_password",
};

// Keys shown by the process start form and the inventory screen's sort and
// filter bar, which the screens look up as well.
const char* const kScreenKeys[] = {
    "doc_no",         "doc_no_required",   "target_warehouse",   "warehouse_name",     "warehouse_name_required",
    "inv_filter_all", "inv_sort_name_asc", "inv_sort_name_desc", "inv_sort_stock_asc", "inv_sort_stock_desc"};

// Texts whose callers fill placeholders in: each must carry them.
const struct {
    // A key that a table lacks reads as an empty text without placeholders, so a misspelt key here
    // fails the test instead of being skipped.
    const char* key;
    // The order is free, because the test sorts a copy. Lists and not sets are compared, so a
    // placeholder that a text uses twice would have to be listed twice.
    QStringList placeholders;
} kPlaceholders[] = {
    {"backup_restore_result", {"{urun}", "{islem}"}},
    {"backup_restore_skipped", {"{count}"}},
    {"err_wrong_destination", {"{depo}"}},
    {"msg_daily_report", {"{in_count}", "{in_qty}", "{out_count}", "{out_qty}"}},
    {"msg_new_registration", {"{email}", "{company}"}},
    {"msg_queue_failed", {"{count}"}},
    {"pending_approval_msg", {"{email}"}},
    {"rebuild_summaries_done", {"{scanned}", "{summary}"}},
    {"rebuild_summaries_failed", {"{error}"}},
    {"rebuild_summaries_running", {"{msg}"}},
};

// The bundle is rooted at the assets folder itself, yet the names passed to load still begin with
// "assets/".
AssetBundle shippedAssets() { return AssetBundle(qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/assets"); }

// Returns a value, so the ASSERT macros, which need a void function, cannot be used here. A
// missing or unreadable file is reported without ending the test and gives an empty object; the
// caller then goes on and reports the keys as lacking too.
QJsonObject shippedTable(const QString& code)
{
    const auto bytes = shippedAssets().load("assets/l10n/app_" + code + ".arb");
    if (!bytes) {
        ADD_FAILURE() << "missing table " << code.toStdString();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    // The parse error is added to the message because a broken document only turns into an empty
    // object below, which would not tell where the file is damaged.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << code.toStdString() << ": " << error.errorString().toStdString();
    EXPECT_TRUE(document.isObject()) << code.toStdString();
    return document.object();
}

// Leaves out every member that starts with @, which covers both the table's own "@@locale" and
// notes on a single text such as "@greet".
QSet<QString> textKeys(const QJsonObject& table)
{
    QSet<QString> keys;
    for (const QString& key : table.keys())
        if (!key.startsWith('@')) keys.insert(key);
    return keys;
}

// Finds names in braces made of lower-case letters and underscores: {in_count} counts, {Email} and
// {0} do not. Sorting makes the result independent of word order, which differs between languages,
// while repeats stay: "{b} {a} {a}" gives {a}, {a}, {b}. A translation may therefore move a
// placeholder but not drop or double it.
QStringList placeholdersOf(const QString& text)
{
    QStringList found;
    static const QRegularExpression pattern("\\{[a-z_]+\\}");
    for (auto it = pattern.globalMatch(text); it.hasNext();) found << it.next().captured();
    found.sort();
    return found;
}

// Compares in both directions, so a key nobody listed fails just as a listed key without a text
// does. The failures do not end the test, and one run names all keys to be mended in both
// languages.
TEST(ShippedTranslations, BothTablesHoldExactlyTheKeysInUse)
{
    QSet<QString> expected;
    for (const char* key : kSystemKeys) expected.insert(key);
    for (const char* key : kScreenKeys) expected.insert(key);
    // The set drops repeats, so a key named in both lists, or twice in one, makes it smaller than
    // the sum of the two lengths. The last test compares a table's size with that same sum and
    // relies on this.
    ASSERT_EQ(expected.size(), int(std::size(kSystemKeys) + std::size(kScreenKeys))); // no key listed twice

    for (const QString code : {"tr", "en"}) {
        const QJsonObject table = shippedTable(code);
        // Tells the tables apart: a Turkish file saved under the English name would pass all the
        // key checks below and fail only here.
        EXPECT_EQ(table.value("@@locale").toString(), code);
        const QSet<QString> keys = textKeys(table);
        for (const QString& key : expected - keys)
            ADD_FAILURE() << code.toStdString() << " lacks " << key.toStdString();
        for (const QString& key : keys - expected)
            ADD_FAILURE() << code.toStdString() << " has unused " << key.toStdString();
        // Goes through the keys the table has, not those expected, so a lacking key is not
        // reported a second time as an empty text.
        for (const QString& key : keys) {
            // A number or an object is refused here although the loader would turn it into text.
            // For such a value toString gives an empty string, so the check below fails along with
            // this one.
            EXPECT_TRUE(table.value(key).isString()) << code.toStdString() << " " << key.toStdString();
            // Trimmed first, so a text of nothing but spaces counts as empty.
            EXPECT_FALSE(table.value(key).toString().trimmed().isEmpty())
                << code.toStdString() << " " << key.toStdString();
        }
    }
    // Holds by itself once both loops found nothing. When they did find something, it tells
    // whether the tables differ from each other or only from the lists: a key lacking in both
    // files leaves this check passing.
    EXPECT_EQ(textKeys(shippedTable("tr")), textKeys(shippedTable("en")));
}

TEST(ShippedTranslations, PlaceholdersMatchAcrossLanguages)
{
    const QJsonObject tr = shippedTable("tr");
    const QJsonObject en = shippedTable("en");
    // Walking the Turkish keys is enough, since a key found in English alone is reported by the
    // test above. A key lacking in English reads as an empty text here and fails only if the
    // Turkish text has placeholders.
    for (const QString& key : textKeys(tr))
        EXPECT_EQ(placeholdersOf(tr.value(key).toString()), placeholdersOf(en.value(key).toString()))
            << key.toStdString();
    // Comparing the languages with each other cannot show a placeholder that was lost or renamed
    // in both, so these texts are also held to a fixed list.
    for (const auto& entry : kPlaceholders) {
        QStringList wanted = entry.placeholders;
        // Brought into the order placeholdersOf returns: {urun}, {islem} becomes {islem}, {urun}.
        // Without it the right texts would fail.
        wanted.sort();
        EXPECT_EQ(placeholdersOf(tr.value(entry.key).toString()), wanted) << "tr " << entry.key;
        EXPECT_EQ(placeholdersOf(en.value(entry.key).toString()), wanted) << "en " << entry.key;
    }
}

// Pins exact wording, capitals and accents included, so rewording one of these texts fails here
// even though its key and placeholders still fit.
TEST(ShippedTranslations, ProcessTypesReadAsTheNamesStoredLinesUse)
{
    const QJsonObject tr = shippedTable("tr");
    const QJsonObject en = shippedTable("en");
    EXPECT_EQ(tr.value("type_count").toString(), "Sayım");
    EXPECT_EQ(tr.value("type_purchase").toString(), "Satın Alım");
    EXPECT_EQ(tr.value("type_shipment").toString(), "Sevkiyat");
    EXPECT_EQ(tr.value("type_return").toString(), "İade");
    EXPECT_EQ(en.value("type_count").toString(), "Count");
    EXPECT_EQ(en.value("type_purchase").toString(), "Purchase");
    EXPECT_EQ(en.value("type_shipment").toString(), "Shipment");
}

TEST(ShippedTranslations, LoadThroughTheAssetBundleInBothLanguages)
{
    // An empty device folder of its own keeps a language stored on the machine out of the test;
    // with nothing stored, loading has to settle on Turkish.
    QTemporaryDir device;
    ASSERT_TRUE(device.isValid());
    // Must come before loading, which reads the stored language. The only check that can end the
    // test early stands above this line, so the variable is always unset again at the end.
    qputenv("KORVANE_DEVICE_DIR", device.path().toUtf8());
    const AssetBundle assets = shippedAssets();
    QCoro::waitFor(loadTranslations(&assets));
    EXPECT_EQ(currentLanguage(), "tr");
    EXPECT_EQ(translate("cancel_btn"), "İptal");
    // Upper-cased before comparing, so the test leaves open how the file capitalises the word:
    // Kapat and KAPAT both pass.
    EXPECT_EQ(translate("close").toUpper(), "KAPAT");
    // No bundle is passed, so the switch has to work from tables already loaded, the English one
    // included, although Turkish was the language in use at loading. The choice is stored in the
    // temporary folder.
    QCoro::waitFor(setLanguage("en"));
    EXPECT_EQ(translate("cancel_btn"), "Cancel");
    // An exact size shows that the loader kept each listed key and took no metadata member for a
    // text.
    EXPECT_EQ(TranslationTable::instance().find("en")->size(), int(std::size(kSystemKeys) + std::size(kScreenKeys)));
    // The temporary folder is deleted when the test ends; left set, the variable would point later
    // tests in this process at a folder that is gone.
    qunsetenv("KORVANE_DEVICE_DIR");
}

} // namespace
